#pragma once
#include <memory>

#include "platform/IDesktop.h"
#include "platform/IServiceHost.h"

// The desktop on Windows: the tray icon through Shell_NotifyIcon, with four balls drawn in code,
// and each alert as a small popup window at the bottom right of the work area that closes itself
// after its display time or at a click on its close button.
// SetTrayIcon and ShowAlert may be called on any thread: they post the change to the main thread
// through host.PostToMainThread, whose message loop serves the windows. The icon is shown (index 0)
// from the first run of that loop. Without a display or a notification area the changes are dropped
// quietly. Construct and destroy on the main thread; destruction removes the icon and closes open
// alerts, and posted changes that run after it do nothing.
class TWinDesktop : public IDesktop {
 public:
  explicit TWinDesktop(IServiceHost& host);
  ~TWinDesktop() override;
  TWinDesktop(const TWinDesktop&) = delete;
  TWinDesktop& operator=(const TWinDesktop&) = delete;

  void SetTrayIcon(int index) override;
  void ShowAlert(const TDesktopAlert& alert) override;

 private:
  class TSession;
  IServiceHost& FHost;
  std::shared_ptr<TSession> FSession;
};
