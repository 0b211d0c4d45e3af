#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/TObject.h"

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  // The folder with a trailing "/".
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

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

// A program started with its standard output on a pipe of ours; terminated and waited for at the
// end.
class TChildProcess {
 public:
  explicit TChildProcess(const std::vector<std::string>& argv);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;
  // The next line of its output without the line break; empty after 30 s without one.
  std::string ReadLine();

 private:
  int FPid = -1;
  int FOutput = -1;
};

// Sets an environment variable for the life of the object, then puts back what was there.
class TEnvironmentScope {
 public:
  TEnvironmentScope(const char* name, const std::string& value);
  ~TEnvironmentScope();
  TEnvironmentScope(const TEnvironmentScope&) = delete;
  TEnvironmentScope& operator=(const TEnvironmentScope&) = delete;

 private:
  const char* FName;
  std::optional<std::string> FOld;
};
