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

// The folder separator of the platform: '/' on Linux, '\' on Windows.
extern const char PathDelim;
// What ends a drive name in a path: ":" on Windows ("C:name" is a name on drive C), empty on
// Linux, which has no drives in its paths. A path's folder ends at either delimiter.
extern const char DriveDelim[];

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
