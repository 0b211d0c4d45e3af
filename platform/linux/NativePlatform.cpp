#include "platform/linux/NativePlatform.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/Clock.h"
#include "platform/linux/Drives.h"
#include "platform/linux/EventLog.h"
#include "platform/linux/FileSystem.h"
#include "platform/linux/HttpClient.h"
#include "platform/linux/ProcessLauncher.h"
#include "platform/linux/Registry.h"
#include "platform/linux/ServiceControl.h"
#include "platform/linux/SystemInfo.h"

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string HomeFolder() {
  std::string home = Environment("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    home = found->pw_dir;
  }
  return home;
}

std::string FolderOf(const std::string& path) {
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

std::string LocalMachineRegistryRoot() {
  const std::string root = Environment("ORVANE_REGISTRY_LOCAL_MACHINE");
  return root.empty() ? "/etc/opt/orvane/registry/" : root;
}

std::string CurrentUserRegistryRoot() {
  const std::string root = Environment("ORVANE_REGISTRY_CURRENT_USER");
  if (!root.empty()) return root;
  std::string config = Environment("XDG_CONFIG_HOME");
  // The base directory specification ignores a relative value.
  if (config.empty() || config[0] != '/') config = HomeFolder() + "/.config";
  return config + "/orvane/registry/";
}

// The service host and the desktop belong to the program that runs as a service (they need its
// service name and its main thread), so its main installs those two itself.
struct TNativePlatform::TImpl {
  TPlatform Previous;
  TLinuxClock Clock;
  TLinuxFileSystem Files;
  TLinuxRegistry Registry{LocalMachineRegistryRoot(), CurrentUserRegistryRoot()};
  TLinuxSystemInfo System;
  TLinuxProcessLauncher Launcher;
  TLinuxDrives Drives;
  TSyslogEventLog EventLog;
  TSystemdServiceControl ServiceControl;
  TCurlHttpClient Http;

  explicit TImpl(std::optional<std::string> fileVersion)
      : Previous(Platform()),
        System(Registry, std::move(fileVersion)),
        // Pinned drive letters live in "drives" beside the program.
        Drives(FolderOf(System.ExePath()) + "drives") {}
};

TNativePlatform::TNativePlatform(std::optional<std::string> fileVersion)
    : FImpl(std::make_unique<TImpl>(std::move(fileVersion))) {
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
}

TNativePlatform::~TNativePlatform() {
  Platform() = FImpl->Previous;
}
