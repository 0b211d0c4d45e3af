#include <memory>

#include "platform/Platform.h"
#include "platform/win/Clock.h"
#include "platform/win/Desktop.h"
#include "platform/win/Drives.h"
#include "platform/win/EventLog.h"
#include "platform/win/FileSystem.h"
#include "platform/win/HttpClient.h"
#include "platform/win/ProcessLauncher.h"
#include "platform/win/Registry.h"
#include "platform/win/ServiceControl.h"
#include "platform/win/ServiceHost.h"
#include "platform/win/SystemInfo.h"

// On Windows the executable's version resource is its file version (the system reads it), so
// the version given, which plays that resource elsewhere, is not needed here.
struct TNativePlatform::TImpl {
  TPlatform Previous;
  TWinClock Clock;
  TWinFileSystem Files;
  TWinRegistry Registry;
  TWinSystemInfo System{Registry};
  TWinProcessLauncher Launcher;
  TWinDrives Drives;
  TWinEventLog EventLog;
  TWinServiceControl ServiceControl;
  TWinHttpClient Http;
  // A service's own: the host serves the main thread the desktop works on.
  std::unique_ptr<TWinServiceHost> ServiceHost;
  std::unique_ptr<TWinDesktop> Desktop;

  explicit TImpl(const std::string& serviceName) : Previous(Platform()) {
    if (serviceName.empty()) return;
    ServiceHost = std::make_unique<TWinServiceHost>(serviceName, System.ExePath());
    Desktop = std::make_unique<TWinDesktop>(*ServiceHost);
  }
};

TNativePlatform::TNativePlatform(std::optional<std::string>, const std::string& serviceName)
    : FImpl(std::make_unique<TImpl>(serviceName)) {
  TPlatform& platform = Platform();
  platform.Clock = &FImpl->Clock;
  platform.Files = &FImpl->Files;
  platform.Registry = &FImpl->Registry;
  platform.System = &FImpl->System;
  platform.Launcher = &FImpl->Launcher;
  platform.Drives = &FImpl->Drives;
  platform.EventLog = &FImpl->EventLog;
  platform.ServiceControl = &FImpl->ServiceControl;
  platform.Http = &FImpl->Http;
  platform.ServiceHost = FImpl->ServiceHost.get();
  platform.Desktop = FImpl->Desktop.get();
}

TNativePlatform::~TNativePlatform() {
  Platform() = FImpl->Previous;
}
