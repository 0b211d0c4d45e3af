/*
 * Records tray icon indices and alerts in call order under one mutex; the getters return copies,
 * so a test can read them while other threads keep calling.
 */
#include "platform/fake/FakeDesktop.h"

void TFakeDesktop::SetTrayIcon(int index) {
  std::lock_guard lock(FLock);
  FTrayIcons.push_back(index);
}

void TFakeDesktop::ShowAlert(const TDesktopAlert& alert) {
  std::lock_guard lock(FLock);
  FAlerts.push_back(alert);
}

std::vector<int> TFakeDesktop::TrayIcons() const {
  std::lock_guard lock(FLock);
  return FTrayIcons;
}

std::vector<TDesktopAlert> TFakeDesktop::Alerts() const {
  std::lock_guard lock(FLock);
  return FAlerts;
}
