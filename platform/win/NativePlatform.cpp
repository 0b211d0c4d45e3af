#include "platform/win/WinApi.h"

#include <memory>
#include <optional>

#include "platform/Platform.h"
#include "platform/WritePlaces.h"
#include "platform/win/Clock.h"
#include "platform/win/Desktop.h"
#include "platform/win/Drives.h"
#include "platform/win/EventLog.h"
#include "platform/win/FileSystem.h"
#include "platform/win/HttpClient.h"
#include "platform/win/PipeDesktop.h"
#include "platform/win/ProcessLauncher.h"
#include "platform/win/Registry.h"
#include "platform/win/ServiceControl.h"
#include "platform/win/ServiceHost.h"
#include "platform/win/SystemInfo.h"

bool CanWriteFolder(const std::string& folder) {
  // Opening the folder for adding files checks its access list without changing it.
  const HANDLE handle = CreateFileA(folder.c_str(), FILE_ADD_FILE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

namespace {

// The service's desktop, chosen once its host knows how it runs: under the service control
// manager, in session 0, it publishes to the users' tray agents; started by hand, it draws in the
// session it runs in. Until then it keeps the tray index for the desktop chosen. Chosen on the
// thread that then runs the service's handlers, before they run.
class TServiceDesktop : public IDesktop {
 public:
  void Choose(std::unique_ptr<IDesktop> desktop) {
    FDesktop = std::move(desktop);
    FDesktop->SetTrayIcon(FTrayIndex);
  }
  void SetTrayIcon(int index) override {
    FTrayIndex = index;
    if (FDesktop) FDesktop->SetTrayIcon(index);
  }
  void ShowAlert(const TDesktopAlert& alert) override {
    if (FDesktop) FDesktop->ShowAlert(alert);
  }

 private:
  std::unique_ptr<IDesktop> FDesktop;
  int FTrayIndex = 0;
};

}  // namespace

// On Windows the executable's version resource is its file version (the system reads it), so
// the version given, which plays that resource elsewhere, is not needed here.
struct TNativePlatform::TImpl {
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
  std::unique_ptr<TServiceDesktop> Desktop;

  // Last: installed once every backend exists, put back before any ends.
  std::optional<TPlatformInstall> Install;

  explicit TImpl(const std::string& serviceName) {
    if (!serviceName.empty()) {
      ServiceHost = std::make_unique<TWinServiceHost>(serviceName, System.ExePath());
      Desktop = std::make_unique<TServiceDesktop>();
      ServiceHost->SetRunModeHandler([this, serviceName](bool asService) {
        if (!asService) {
          Desktop->Choose(std::make_unique<TWinDesktop>([this](std::function<void()> work) {
            ServiceHost->PostToMainThread(std::move(work));
          }));
          return;
        }
        auto agents = std::make_unique<TPipeDesktop>(DesktopPipeName(serviceName));
        if (!agents->Serving()) {
          // The users' agents refuse whoever holds the name; the service runs on unseen.
          EventLog.Write(TEventType::Warning,
                         "The pipe of the tray agents is held by another "
                         "program: no tray icon or alert is shown");
        }
        Desktop->Choose(std::move(agents));
      });
    }
    Install.emplace(SeamsOf(*this));
  }
};

TNativePlatform::TNativePlatform(std::optional<std::string>, const std::string& serviceName)
    : FImpl(std::make_unique<TImpl>(serviceName)) {}

TNativePlatform::~TNativePlatform() = default;
