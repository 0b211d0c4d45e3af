#pragma once
#include <functional>
#include <memory>

#include "platform/IDesktop.h"
#include "platform/IServiceHost.h"

// How the main loop watches a file descriptor: onReady runs on the main thread whenever fd is
// ready for the poll() events given. The function returned ends the watch; it is called on the
// main thread, possibly from within onReady.
using TWatchFd =
    std::function<std::function<void()>(int fd, short events, std::function<void()> onReady)>;

// The signed-in user's desktop over the session bus: alerts as freedesktop notifications and the
// tray icon as a StatusNotifierItem with four balls drawn in code.
// SetTrayIcon and ShowAlert may be called on any thread: they only post the change to the main
// thread through host.PostToMainThread. There the bus is opened at the first change (and again
// after it was lost), and its connection is served through watchFd. Without a session bus,
// notification server or tray host the changes are dropped quietly. Construct and destroy on the
// main thread; posted changes that run after the destruction do nothing.
class TLinuxDesktop : public IDesktop {
 public:
  TLinuxDesktop(IServiceHost& host, TWatchFd watchFd);
  ~TLinuxDesktop() override;
  TLinuxDesktop(const TLinuxDesktop&) = delete;
  TLinuxDesktop& operator=(const TLinuxDesktop&) = delete;

  void SetTrayIcon(int index) override;
  void ShowAlert(const TDesktopAlert& alert) override;

 private:
  class TSession;
  IServiceHost& FHost;
  std::shared_ptr<TSession> FSession;
};
