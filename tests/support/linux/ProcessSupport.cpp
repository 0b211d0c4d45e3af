/*
 * Starts child processes with their standard output piped back, reads their output line by line,
 * and sets environment variables for a scope.
 */
#include "tests/support/linux/ProcessSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

TChildProcess::TChildProcess(const std::vector<std::string>& argv) {
  int pipeFds[2];
  // O_CLOEXEC closes both ends in the child on exec. The dup2 copy on standard output has no such
  // flag and survives.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot make a pipe";
    return;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  FPid = fork();
  if (FPid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    execvp(args[0], args.data());
    // Reached only when exec fails.
    _exit(127);
  }
  // Closing the parent's write end lets read report end of file once the child exits.
  close(pipeFds[1]);
  FOutput = pipeFds[0];
  if (FPid < 0) ADD_FAILURE() << "cannot start " << argv[0];
}

TChildProcess::~TChildProcess() {
  if (FPid > 0) {
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
  if (FOutput >= 0) close(FOutput);
}

std::string TChildProcess::ReadLine() {
  std::string line;
  pollfd readable{FOutput, POLLIN, 0};
  char c = 0;
  // Reads one byte at a time so nothing past the line is consumed; the 30 s limit applies to each
  // byte.
  while (FOutput >= 0 && poll(&readable, 1, 30000) == 1 && read(FOutput, &c, 1) == 1) {
    if (c == '\n') return line;
    line += c;
  }
  ADD_FAILURE() << "no line from the child process";
  return {};
}

TEnvironmentScope::TEnvironmentScope(const char* name, const std::string& value) : FName(name) {
  // FOld stays empty when the variable was unset, so the destructor can tell unset from empty.
  if (const char* old = std::getenv(name)) FOld = old;
  setenv(name, value.c_str(), 1);
}

TEnvironmentScope::~TEnvironmentScope() {
  if (FOld)
    setenv(FName, FOld->c_str(), 1);
  else
    unsetenv(FName);
}
