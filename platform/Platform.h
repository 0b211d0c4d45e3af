#pragma once
#include <memory>
#include <optional>
#include <string>

#include "IClock.h"
#include "IDesktop.h"
#include "IDrives.h"
#include "IEventLog.h"
#include "IFileSystem.h"
#include "IHttpClient.h"
#include "IProcessLauncher.h"
#include "IRegistry.h"
#include "IServiceControl.h"
#include "IServiceHost.h"
#include "ISystemInfo.h"

// PathDelim, DriveDelim and NativeTextIsUtf8 of the target system. A path's folder ends at either
// delimiter.
#include "PlatformConventions.h"

// The process-wide seams reached by the free functions of the library. Each main sets them from
// the platform backend; test fixtures swap in fakes.
struct TPlatform {
  IClock* Clock = nullptr;
  IFileSystem* Files = nullptr;
  IRegistry* Registry = nullptr;
  ISystemInfo* System = nullptr;
  IProcessLauncher* Launcher = nullptr;
  IDrives* Drives = nullptr;
  IEventLog* EventLog = nullptr;
  IHttpClient* Http = nullptr;
  IDesktop* Desktop = nullptr;
  IServiceHost* ServiceHost = nullptr;
  IServiceControl* ServiceControl = nullptr;
};

TPlatform& Platform();

namespace platform_detail {
template <class T>
T* Address(T& seam) {
  return &seam;
}
template <class T>
T* Address(std::unique_ptr<T>& seam) {
  return seam.get();
}
}  // namespace platform_detail

// The seams of an object that holds one backend of each kind under the names of TPlatform, by
// value or in a unique_ptr (a native platform's backends, the fakes).
template <class TBackends>
TPlatform SeamsOf(TBackends& backends) {
  using platform_detail::Address;
  return TPlatform{.Clock = Address(backends.Clock),
                   .Files = Address(backends.Files),
                   .Registry = Address(backends.Registry),
                   .System = Address(backends.System),
                   .Launcher = Address(backends.Launcher),
                   .Drives = Address(backends.Drives),
                   .EventLog = Address(backends.EventLog),
                   .Http = Address(backends.Http),
                   .Desktop = Address(backends.Desktop),
                   .ServiceHost = Address(backends.ServiceHost),
                   .ServiceControl = Address(backends.ServiceControl)};
}

// Installs seams into Platform() for its own life, then puts back what was installed before.
class TPlatformInstall {
 public:
  explicit TPlatformInstall(const TPlatform& seams) : FPrevious(Platform()) { Platform() = seams; }
  ~TPlatformInstall() { Platform() = FPrevious; }
  TPlatformInstall(const TPlatformInstall&) = delete;
  TPlatformInstall& operator=(const TPlatformInstall&) = delete;

 private:
  TPlatform FPrevious;
};

// Owns the native backend's objects for the life of a program and installs them into Platform().
// fileVersion plays the version resource of the executable (empty: the program carries none).
// A service program names its service: it then also gets the service host and the desktop.
class TNativePlatform {
 public:
  explicit TNativePlatform(std::optional<std::string> fileVersion,
                           const std::string& serviceName = "");
  ~TNativePlatform();
  TNativePlatform(const TNativePlatform&) = delete;
  TNativePlatform& operator=(const TNativePlatform&) = delete;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
