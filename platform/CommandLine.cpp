/*
 * Maps the service program's command line to a TCommand and prints its usage. It uses Linux forms
 * ("--name") or Windows forms ("/name", "-name", "--name", in any case). The one table, Options,
 * drives both parsing and usage. An option counts on a platform only when its help text for that
 * platform is not null, so Tray is neither accepted nor listed on Linux. RunHostCommand dispatches
 * only run, install and uninstall; any other command there ends as a usage error with status 2.
 */
#include "platform/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "platform/Platform.h"

namespace {

struct TOption {
  TCommand Command;
  const char* Name;
  // Null where the platform has no such option.
  const char* LinuxHelp;
  const char* WindowsHelp;
};

// Every option, in the order the usage lists them.
constexpr TOption Options[] = {
    {TCommand::Install, "install", "writes and enables the user unit QuillonDockRelay.service",
     "creates the service (automatic start), its event-log source and the tray agent's start at "
     "every logon"},
    {TCommand::Uninstall, "uninstall", "disables and removes the user unit",
     "stops and deletes them"},
    // A Linux service runs in its user's session and shows its tray icon there itself.
    {TCommand::Tray, "tray", nullptr, "shows the service's tray icon and alerts in this session"},
    {TCommand::Status, "status",
     "shows the settings, queue, outbox, recorders, service state and last log lines",
     "shows the settings, queue, outbox, recorders, service state and last log lines"},
    {TCommand::Version, "version", "prints the version", "prints the version"},
    {TCommand::Help, "help", "shows this help", "shows this help"},
};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The option's name without its prefix, or empty when the argument has no prefix of the platform.
std::string OptionName(const std::string& arg, bool windowsForms) {
  // In Windows forms the name is lower-cased, so "/INSTALL" and "--Install" both give "install".
  // On Linux "--Install" stays as typed and matches nothing. A lone "/" or "-" gives an empty
  // name.
  if (arg.size() > 2 && arg.compare(0, 2, "--") == 0)
    return windowsForms ? Lower(arg.substr(2)) : arg.substr(2);
  if (windowsForms && arg.size() > 1 && (arg[0] == '/' || arg[0] == '-'))
    return Lower(arg.substr(1));
  return {};
}

const char* Help(const TOption& option, bool windowsForms) {
  return windowsForms ? option.WindowsHelp : option.LinuxHelp;
}

}  // namespace

TCommand ParseCommand(const std::vector<std::string>& args, bool windowsForms) {
  if (args.empty()) return TCommand::Run;
  if (args.size() > 1) return TCommand::Unknown;
  const std::string name = OptionName(args[0], windowsForms);
  for (const TOption& option : Options)
    if (!name.empty() && name == option.Name && Help(option, windowsForms)) return option.Command;
  return TCommand::Unknown;
}

TCommand ParseCommand(int argc, char** argv) {
  // argv[0] is the program's name and is skipped; std::min keeps an argc of 0 from starting past
  // the end.
  return ParseCommand(std::vector<std::string>(argv + std::min(argc, 1), argv + argc),
                      NativeWindowsForms);
}

std::string UsageText(const std::string& program, bool windowsForms) {
  const std::string prefix = windowsForms ? "/" : "--";
  std::string text = "Usage: " + program + " [option]\n";
  text += windowsForms
              ? "  without an option: runs as the service, or in the foreground when started by "
                "hand (Ctrl-C stops it)\n"
              : "  without an option: runs the service in the foreground (Ctrl-C stops it)\n";
  for (const TOption& option : Options) {
    if (!Help(option, windowsForms)) continue;
    std::string name = prefix + option.Name;
    // Pads the option to 13 characters, or to two blanks past a longer name. For example,
    // "--install" (9 characters) becomes 13 wide, so its help starts after 2 + 13 characters.
    name.resize(std::max<size_t>(name.size() + 2, 13), ' ');
    text += "  " + name + Help(option, windowsForms) + "\n";
  }
  return text;
}

std::string UsageText(const std::string& program) {
  return UsageText(program, NativeWindowsForms);
}

std::string ProgramName(int argc, char** argv) {
  return std::filesystem::path(argc > 0 ? argv[0] : "").filename().string();
}

int UsageError(int argc, char** argv) {
  std::fputs(UsageText(ProgramName(argc, argv)).c_str(), stderr);
  return 2;
}

int RunHostCommand(int argc, char** argv, const std::function<int()>& run,
                   const std::function<int()>& install, const std::function<int()>& uninstall) {
  switch (ParseCommand(argc, argv)) {
    case TCommand::Run:
      return run();
    case TCommand::Install:
      return install();
    case TCommand::Uninstall:
      return uninstall();
    default:
      return UsageError(argc, argv);
  }
}
