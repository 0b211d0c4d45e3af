#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/IProcessLauncher.h"

struct TFakeLaunch {
  std::string File;
  std::string Params;
  bool operator==(const TFakeLaunch&) const = default;
};

// Records every ShellOpen instead of starting anything. Safe to share between threads.
class TFakeProcessLauncher : public IProcessLauncher {
 public:
  void ShellOpen(const std::string& file, const std::string& params) override;
  // The calls so far, oldest first.
  std::vector<TFakeLaunch> Launches();

 private:
  std::mutex FLock;
  std::vector<TFakeLaunch> FLaunches;
};
