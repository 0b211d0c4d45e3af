#include "platform/fake/FakeServiceHost.h"

#include <utility>

int TFakeServiceHost::Run(IServiceHandlers& service, int, char**) {
  Attach(service);
  bool started = false;
  service.ServiceStart(started);
  if (!started) return 1;
  service.ServiceExecute();
  return 0;
}

bool TFakeServiceHost::Terminated() {
  return FTerminated.load();
}

void TFakeServiceHost::ProcessRequests() {
  ++FProcessRequestsCalls;
  IServiceHandlers* service = FService.load();
  // Without handlers a request stays pending, as it would until the service runs.
  if (!service) return;
  switch (FRequest.exchange(TRequest::None)) {
    case TRequest::None:
      return;
    case TRequest::Stop: {
      bool stopped = false;
      service->ServiceStop(stopped);
      if (stopped) FTerminated.store(true);
      return;
    }
    case TRequest::Shutdown:
      service->ServiceShutdown();
      FTerminated.store(true);
      return;
  }
}

void TFakeServiceHost::PostToMainThread(std::function<void()> work) {
  std::lock_guard lock(FWorkLock);
  FWork.push_back(std::move(work));
}

void TFakeServiceHost::SetDeviceChangeHandler(std::function<void()> handler) {
  FDeviceChange = std::move(handler);
}

void TFakeServiceHost::Attach(IServiceHandlers& service) {
  FService.store(&service);
}

void TFakeServiceHost::RequestStop() {
  TRequest none = TRequest::None;
  FRequest.compare_exchange_strong(none, TRequest::Stop);
}

void TFakeServiceHost::RequestShutdown() {
  FRequest.store(TRequest::Shutdown);
}

void TFakeServiceHost::SetTerminated(bool terminated) {
  FTerminated.store(terminated);
}

int TFakeServiceHost::ProcessRequestsCalls() const {
  return FProcessRequestsCalls.load();
}

int TFakeServiceHost::DrainMainThread() {
  int ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(FWorkLock);
      if (FWork.empty()) return ran;
      work = std::move(FWork.front());
      FWork.pop_front();
    }
    work();
    ++ran;
  }
}

void TFakeServiceHost::FireDeviceChange() {
  if (FDeviceChange) FDeviceChange();
}
