#include "platform/Exception.h"
#include "platform/Platform.h"
#include "platform/win/Clock.h"
#include "platform/win/Drives.h"
#include "platform/win/EventLog.h"
#include "platform/win/FileSystem.h"
#include "platform/win/HttpClient.h"
#include "platform/win/ProcessLauncher.h"
#include "platform/win/Registry.h"
#include "platform/win/ServiceControl.h"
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

  explicit TImpl(const std::string& serviceName) : Previous(Platform()) {
    // The service control dispatcher and the desktop of Windows are not in this build yet: a
    // service program must not start without them.
    if (!serviceName.empty())
      throw Exception("This build has no Windows service host for " + serviceName);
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
  platform.ServiceHost = nullptr;
  platform.Desktop = nullptr;
}

TNativePlatform::~TNativePlatform() {
  Platform() = FImpl->Previous;
}
