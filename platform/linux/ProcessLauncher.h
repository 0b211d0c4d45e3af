#pragma once
#include "platform/IProcessLauncher.h"

// Starts a program in a session of its own, with standard input and output on /dev/null, no
// descriptor of ours but those, no blocked signals and default signal handling (the service
// blocks SIGTERM for its signalfd). When the user's systemd manager is reachable, a program given
// by its full path runs as a transient service of its own (as `systemd-run --user --collect`
// starts it), so that stopping the unit of the program that started it does not kill it.
// Otherwise it is started detached: the file is found on PATH when it holds no "/", and a thread
// of ours collects the exit status, so no zombie stays behind. A file that is not a program is not
// opened with another one.
class TLinuxProcessLauncher : public IProcessLauncher {
 public:
  void ShellOpen(const std::string& file, const std::string& params) override;
};
