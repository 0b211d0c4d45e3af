#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "platform/IServiceHost.h"
#include "platform/ServiceHostCore.h"

// A service host that a test drives by hand: the service-host core, with the test as its operating
// system. Run calls ServiceStart and, when started, ServiceExecute on the calling thread; or a test
// attaches the handlers and runs the loop's passes itself. RequestStop and RequestShutdown queue a
// request as a stop signal would (from any thread); ProcessRequests delivers it to the attached
// handlers. Work posted to the main thread waits for DrainMainThread; FireDeviceChange calls the
// device-change handler. A program folder is claimed unless the test said another process holds it.
class TFakeServiceHost : public IServiceHost {
 public:
  int Run(IServiceHandlers& service, int argc, char** argv) override;
  bool Interactive() override { return false; }
  bool Terminated() override;
  void ProcessRequests() override;
  void PostToMainThread(std::function<void()> work) override;
  void SetDeviceChangeHandler(std::function<void()> handler) override;
  bool ClaimProgramFolder(const std::string& folder) override;

  // The handlers ProcessRequests delivers requests to (Run attaches its own).
  void Attach(IServiceHandlers& service);
  // A pending shutdown wins over a stop; a second stop while one is pending changes nothing.
  void RequestStop();
  void RequestShutdown();
  void SetTerminated(bool terminated);
  // How often ProcessRequests has been called: the passes of the loop.
  int ProcessRequestsCalls() const;
  // Runs the posted work in order, including work posted while draining; returns how many ran.
  int DrainMainThread();
  void FireDeviceChange();
  // Another process holds folder from now on.
  void HoldElsewhere(const std::string& folder);
  // The folders this host holds.
  std::set<std::string> Claimed() const;

 private:
  TServiceHostCore FCore;
  mutable std::mutex FClaimLock;
  std::set<std::string> FHeldElsewhere;
  std::set<std::string> FClaimed;
  std::atomic<int> FProcessRequestsCalls{0};
};
