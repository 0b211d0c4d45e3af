/*
 * Appends each ShellOpen call under FLock; Launches returns a copy taken under the same lock.
 */
#include "platform/fake/FakeProcessLauncher.h"

void TFakeProcessLauncher::ShellOpen(const std::string& file, const std::string& params) {
  std::lock_guard lock(FLock);
  FLaunches.push_back({file, params});
}

std::vector<TFakeLaunch> TFakeProcessLauncher::Launches() {
  std::lock_guard lock(FLock);
  return FLaunches;
}
