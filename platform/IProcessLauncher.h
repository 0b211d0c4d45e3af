#pragma once
#include <string>

// Starts programs without waiting for them.
class IProcessLauncher {
 public:
  virtual ~IProcessLauncher() = default;
  // Starts file with the blank-separated params, detached so that it outlives this process and
  // its service. Failures are not reported.
  virtual void ShellOpen(const std::string& file, const std::string& params) = 0;
};
