#pragma once
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/IServiceHost.h"

// What a native host adds to the work of its TServiceHostCore; each may be left empty.
struct TServiceHostHooks {
  // On the service thread, before a stop or a shutdown reaches the handlers.
  std::function<void()> Stopping{};
  // On the service thread, after the handlers refused a stop: the service runs on.
  std::function<void()> StopRefused{};
  // On the main thread, for an exception that ended posted work or the device-change handler;
  // the work after it still runs. Without it the exception leaves RunPostedWork or DeviceChanged
  // and the work after it stays queued.
  std::function<void(const char* what)> MainThreadFailure{};
};

// What every service host shares, whatever runs the service: the stop and shutdown requests and
// their delivery to the handlers, the work posted to the main thread, and the device-change
// handler. A host adds only its operating system's ends: what turns a signal or a control into a
// request, what wakes its main thread, and what it tells its service manager.
//
// Requests and posted work come from any thread. ProcessRequests runs on the service thread;
// RunPostedWork and DeviceChanged run on the main thread.
class TServiceHostCore {
 public:
  explicit TServiceHostCore(TServiceHostHooks hooks = {});
  TServiceHostCore(const TServiceHostCore&) = delete;
  TServiceHostCore& operator=(const TServiceHostCore&) = delete;

  // The handlers ProcessRequests delivers requests to; Detach forgets them.
  void Attach(IServiceHandlers& service);
  void Detach();

  // A pending shutdown wins over a stop; a stop while a request is pending changes nothing.
  void RequestStop();
  void RequestShutdown();
  // Delivers the pending request to the attached handlers: a stop they accept, and every
  // shutdown, marks the service terminated. Without handlers a request stays pending, as it would
  // until the service runs.
  void ProcessRequests();
  bool Terminated() const;
  void SetTerminated(bool terminated);

  // Queues work for RunPostedWork; waking the main thread is the host's part.
  void Post(std::function<void()> work);
  // Runs the posted work in order, including work posted while it runs; returns how many ran.
  int RunPostedWork();

  // Set before the main thread serves device changes.
  void SetDeviceChangeHandler(std::function<void()> handler);
  // One call of the device-change handler, when one is set.
  void DeviceChanged();

 private:
  enum class TRequest { None, Stop, Shutdown };

  const TServiceHostHooks FHooks;
  std::atomic<IServiceHandlers*> FService{nullptr};
  std::atomic<TRequest> FRequest{TRequest::None};
  std::atomic<bool> FTerminated{false};
  std::mutex FWorkLock;
  std::deque<std::function<void()>> FWork;
  std::function<void()> FDeviceChange;

  void RunOnMainThread(const std::function<void()>& work) const;
};
