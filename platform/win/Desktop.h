#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/IDesktop.h"

// The desktop on Windows: the tray icon through Shell_NotifyIcon, with four balls drawn in code,
// and each alert as a small popup window at the bottom right of the work area that closes itself
// after its display time or at a click on its close button.
// SetTrayIcon, ShowAlert and SetStopped may be called on any thread: they post the change to the
// main thread through postToMainThread, whose message loop serves the windows. The icon is shown
// (index 0) from the first run of that loop. Without a display or a notification area the changes
// are dropped quietly. Construct and destroy on the main thread; destruction removes the icon and
// closes open alerts, and posted changes that run after it do nothing.
class TWinDesktop : public IDesktop {
 public:
  // Queues work for the thread that serves the windows' messages.
  using TPost = std::function<void(std::function<void()>)>;

  explicit TWinDesktop(TPost postToMainThread);
  ~TWinDesktop() override;
  TWinDesktop(const TWinDesktop&) = delete;
  TWinDesktop& operator=(const TWinDesktop&) = delete;

  void SetTrayIcon(int index) override;
  void ShowAlert(const TDesktopAlert& alert) override;
  // The icon's hint says whether the service it shows is stopped; the icon keeps its ball.
  void SetStopped(bool stopped);
  // The icon's hint for a service that runs or is stopped.
  static std::string TrayHint(bool stopped);

 private:
  class TSession;
  TPost FPost;
  std::shared_ptr<TSession> FSession;
};
