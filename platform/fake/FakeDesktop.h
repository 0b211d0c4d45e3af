#pragma once
#include <mutex>
#include <vector>

#include "platform/IDesktop.h"

// A desktop that keeps every tray icon index and alert for the test to read, in the order they
// were shown. Safe to call from any thread.
class TFakeDesktop : public IDesktop {
 public:
  void SetTrayIcon(int index) override;
  void ShowAlert(const TDesktopAlert& alert) override;
  std::vector<int> TrayIcons() const;
  std::vector<TDesktopAlert> Alerts() const;

 private:
  mutable std::mutex FLock;
  std::vector<int> FTrayIcons;
  std::vector<TDesktopAlert> FAlerts;
};
