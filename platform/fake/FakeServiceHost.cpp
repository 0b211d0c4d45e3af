/*
 * Wraps a service-host core that does the request, posting and device-change work. It adds a call
 * counter for ProcessRequests and a table of program-folder claims guarded by its own lock. Run
 * drives a service's start and execute directly on the calling thread.
 */
#include "platform/fake/FakeServiceHost.h"

#include <utility>

// argc and argv are ignored. started stays false unless ServiceStart sets it, and then Run returns
// 1 without calling ServiceExecute.
int TFakeServiceHost::Run(IServiceHandlers& service, int, char**) {
  Attach(service);
  bool started = false;
  service.ServiceStart(started);
  if (!started) return 1;
  service.ServiceExecute();
  return 0;
}

bool TFakeServiceHost::Terminated() {
  return FCore.Terminated();
}

void TFakeServiceHost::ProcessRequests() {
  // The counter is atomic so a test can read it while the loop runs on another thread.
  ++FProcessRequestsCalls;
  FCore.ProcessRequests();
}

void TFakeServiceHost::PostToMainThread(std::function<void()> work) {
  FCore.Post(std::move(work));
}

void TFakeServiceHost::SetDeviceChangeHandler(std::function<void()> handler) {
  FCore.SetDeviceChangeHandler(std::move(handler));
}

bool TFakeServiceHost::ClaimProgramFolder(const std::string& folder) {
  std::lock_guard lock(FClaimLock);
  // Claiming the same folder twice succeeds both times. A folder marked held elsewhere after it
  // was claimed stays in FClaimed.
  if (FHeldElsewhere.count(folder) != 0) return false;
  FClaimed.insert(folder);
  return true;
}

void TFakeServiceHost::HoldElsewhere(const std::string& folder) {
  std::lock_guard lock(FClaimLock);
  FHeldElsewhere.insert(folder);
}

std::set<std::string> TFakeServiceHost::Claimed() const {
  std::lock_guard lock(FClaimLock);
  return FClaimed;
}

void TFakeServiceHost::Attach(IServiceHandlers& service) {
  FCore.Attach(service);
}

void TFakeServiceHost::RequestStop() {
  FCore.RequestStop();
}

void TFakeServiceHost::RequestShutdown() {
  FCore.RequestShutdown();
}

void TFakeServiceHost::SetTerminated(bool terminated) {
  FCore.SetTerminated(terminated);
}

int TFakeServiceHost::ProcessRequestsCalls() const {
  return FProcessRequestsCalls.load();
}

int TFakeServiceHost::DrainMainThread() {
  return FCore.RunPostedWork();
}

void TFakeServiceHost::FireDeviceChange() {
  FCore.DeviceChanged();
}
