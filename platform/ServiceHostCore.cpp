/*
 * Carries stop and shutdown requests from any thread to the attached handlers through one atomic
 * slot, delivered on the service thread, and runs posted work and the device-change handler on the
 * main thread. A request made before Attach waits in the slot. Posted work sits in a mutex-guarded
 * queue, taken one item at a time.
 */
#include "platform/ServiceHostCore.h"

#include <exception>
#include <utility>

TServiceHostCore::TServiceHostCore(TServiceHostHooks hooks) : FHooks(std::move(hooks)) {}

void TServiceHostCore::Attach(IServiceHandlers& service) {
  FService.store(&service);
}

void TServiceHostCore::Detach() {
  FService.store(nullptr);
}

void TServiceHostCore::RequestStop() {
  TRequest none = TRequest::None;
  // Swaps in Stop only from None, so a pending Shutdown is never downgraded and a second stop
  // while one is pending does nothing.
  FRequest.compare_exchange_strong(none, TRequest::Stop);
}

void TServiceHostCore::RequestShutdown() {
  // The session or the machine goes down: that outranks a stop that has not been handled yet.
  FRequest.store(TRequest::Shutdown);
}

void TServiceHostCore::ProcessRequests() {
  IServiceHandlers* service = FService.load();
  if (!service) return;
  // The exchange empties the slot as it reads it, so a request arriving during delivery stays for
  // the next pass instead of being lost.
  switch (FRequest.exchange(TRequest::None)) {
    case TRequest::None:
      return;
    case TRequest::Stop: {
      if (FHooks.Stopping) FHooks.Stopping();
      bool stopped = false;
      service->ServiceStop(stopped);
      // A refused stop leaves the service running and the slot empty, so a later stop request can
      // try again.
      if (stopped) {
        FTerminated.store(true);
      } else if (FHooks.StopRefused) {
        FHooks.StopRefused();
      }
      return;
    }
    case TRequest::Shutdown:
      if (FHooks.Stopping) FHooks.Stopping();
      service->ServiceShutdown();
      FTerminated.store(true);
      return;
  }
}

bool TServiceHostCore::Terminated() const {
  return FTerminated.load();
}

void TServiceHostCore::SetTerminated(bool terminated) {
  FTerminated.store(terminated);
}

void TServiceHostCore::Post(std::function<void()> work) {
  std::lock_guard lock(FWorkLock);
  FWork.push_back(std::move(work));
}

int TServiceHostCore::RunPostedWork() {
  int ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(FWorkLock);
      if (FWork.empty()) return ran;
      work = std::move(FWork.front());
      FWork.pop_front();
    }
    // Outside the lock: the work may post more.
    RunOnMainThread(work);
    ++ran;
  }
}

void TServiceHostCore::SetDeviceChangeHandler(std::function<void()> handler) {
  FDeviceChange = std::move(handler);
}

void TServiceHostCore::DeviceChanged() {
  if (FDeviceChange) RunOnMainThread(FDeviceChange);
}

void TServiceHostCore::RunOnMainThread(const std::function<void()>& work) const {
  if (!FHooks.MainThreadFailure) {
    work();
    return;
  }
  try {
    work();
  } catch (const std::exception& e) {
    FHooks.MainThreadFailure(e.what());
  }
}
