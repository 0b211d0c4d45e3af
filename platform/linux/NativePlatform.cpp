#include "platform/linux/NativePlatform.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/Platform.h"
#include "platform/WritePlaces.h"
#include "platform/linux/Clock.h"
#include "platform/linux/Desktop.h"
#include "platform/linux/Drives.h"
#include "platform/linux/EventLog.h"
#include "platform/linux/FileSystem.h"
#include "platform/linux/HttpClient.h"
#include "platform/linux/ProcessLauncher.h"
#include "platform/linux/Registry.h"
#include "platform/linux/ServiceControl.h"
#include "platform/linux/ServiceHost.h"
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

// Beside the program when this process can write its folder; in the user's folders otherwise.
TWritePlaces NativeWritePlaces(const std::string& exePath) {
  const std::string folder = FolderOf(exePath);
  return ChooseWritePlaces(folder, CanWriteFolder(folder), [](const std::string& name) {
    return name == "HOME" ? HomeFolder() : Environment(name.c_str());
  });
}

// The user's places of an installed program, in force for as long as the platform is. Places
// beside the program are left to follow Platform()'s program, as they always did.
struct TWritePlacesInstall {
  explicit TWritePlacesInstall(TWritePlaces places) : Places(std::move(places)) {
    if (!Places.BesideProgram) SetWritePlaces(Places);
  }
  ~TWritePlacesInstall() {
    if (!Places.BesideProgram) SetWritePlaces(std::nullopt);
  }
  TWritePlacesInstall(const TWritePlacesInstall&) = delete;
  TWritePlacesInstall& operator=(const TWritePlacesInstall&) = delete;
  const TWritePlaces Places;
};

}  // namespace

bool CanWriteFolder(const std::string& folder) {
  return access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string LocalMachineRegistryRoot() {
  const std::string root = Environment("ORVANE_REGISTRY_LOCAL_MACHINE");
  return root.empty() ? "/etc/opt/orvane/registry/" : root;
}

std::string CurrentUserRegistryRoot() {
  const std::string root = Environment("ORVANE_REGISTRY_CURRENT_USER");
  if (!root.empty()) return root;
  std::string config = Environment("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is to be ignored, as the XDG base directory rules say.
  if (config.empty() || config[0] != '/') config = HomeFolder() + "/.config";
  return config + "/orvane/registry/";
}

struct TNativePlatform::TImpl {
  TLinuxClock Clock;
  TLinuxFileSystem Files;
  TLinuxRegistry Registry{LocalMachineRegistryRoot(), CurrentUserRegistryRoot()};
  TLinuxSystemInfo System;
  TWritePlacesInstall Places;
  TLinuxProcessLauncher Launcher;
  TLinuxDrives Drives;
  TSyslogEventLog EventLog;
  TSystemdServiceControl ServiceControl;
  TCurlHttpClient Http;
  // A service's own: the host serves the main thread the desktop works on.
  std::unique_ptr<TLinuxServiceHost> ServiceHost;
  std::unique_ptr<TLinuxDesktop> Desktop;

  // Last: installed once every backend exists, put back before any ends.
  std::optional<TPlatformInstall> Install;

  TImpl(std::optional<std::string> fileVersion, const std::string& serviceName)
      : System(Registry, std::move(fileVersion)),
        Places(NativeWritePlaces(System.ExePath())),
        Drives(Places.Places.DrivesFolders) {
    if (!serviceName.empty()) {
      ServiceHost = std::make_unique<TLinuxServiceHost>(serviceName, System.ExePath(),
                                                        Places.Places.DrivesFolders);
      Desktop = std::make_unique<TLinuxDesktop>(
          *ServiceHost,
          [host = ServiceHost.get()](int fd, short events, std::function<void()> ready) {
            return host->AddPollSource(fd, events, std::move(ready));
          });
    }
    Install.emplace(SeamsOf(*this));
  }
};

TNativePlatform::TNativePlatform(std::optional<std::string> fileVersion,
                                 const std::string& serviceName)
    : FImpl(std::make_unique<TImpl>(std::move(fileVersion), serviceName)) {}

TNativePlatform::~TNativePlatform() = default;
