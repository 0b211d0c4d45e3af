#pragma once
#include <string>
#include <vector>

#include "platform/TObject.h"
#include "tests/support/TempFolder.h"

// Runs a shell command; fails the calling test when it does not exit with 0.
void RunShell(const std::string& command);
// The text of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& data);
// The lines of a session log, which ends every line with CR LF.
std::vector<std::string> ReadLogLines(const std::string& path);
// The tag that starts every line the object logs, with its trailing blank.
std::string LogTag(const TObject& sender);
// A loopback port that nothing listens on: connecting to it is refused.
unsigned short ClosedLoopbackPort();
