#pragma once
#include <functional>
#include <string>
#include <vector>

#include "PlatformConventions.h"

// What the command line of the service program asks for.
enum class TCommand { Run, Install, Uninstall, Tray, Help, Version, Status, Unknown };

// The command of the arguments after the program's name: none runs the service; one option names
// a command; anything else is Unknown. On Linux an option is "--name"; on Windows also "/name" and
// "-name", in any case (windowsForms). Tray (the agent of a user's session) is Windows's only.
TCommand ParseCommand(const std::vector<std::string>& args, bool windowsForms);
// The same for main's arguments, in the forms of the build's platform.
TCommand ParseCommand(int argc, char** argv);
// Whether the build's platform takes the Windows forms and options.
inline constexpr bool NativeWindowsForms = PathDelim == '\\';

// The usage text, one line per option, in the forms of the platform (windowsForms as above);
// program is the name the program was started by.
std::string UsageText(const std::string& program, bool windowsForms);
std::string UsageText(const std::string& program);

// The name the program was started by, without its folder.
std::string ProgramName(int argc, char** argv);
// Shows the usage on stderr for a command line the program cannot follow; returns the exit
// status to end with, 2.
int UsageError(int argc, char** argv);
// A service host's share of the command line: runs the service, installs or uninstalls it. The
// program answers its own options before it reaches the host, so any other is a usage error.
int RunHostCommand(int argc, char** argv, const std::function<int()>& run,
                   const std::function<int()>& install, const std::function<int()>& uninstall);
