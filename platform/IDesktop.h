#pragma once
#include <cstdint>
#include <string>

// One transient alert: a header and a message over a gradient, closing itself after DisplayMs.
struct TDesktopAlert {
  std::string Header;
  std::string Message;
  uint32_t BaseColour = 0;  // 0x00BBGGRR
  uint32_t FontColour = 0;
  // Gradients: caption band from CaptionFrom to CaptionTo, body from BodyFrom to BodyTo.
  uint32_t CaptionFrom = 0, CaptionTo = 0, BodyFrom = 0, BodyTo = 0;
  unsigned DisplayMs = 5000;
  int FadeSteps = 0;
};

// The signed-in user's desktop: the tray icon and alerts. Where no desktop, tray host or
// notification server is reachable, calls do nothing; nothing here throws.
class IDesktop {
 public:
  virtual ~IDesktop() = default;
  // Shows the tray icon with image index 0..3 (blue, green, red, yellow balls).
  virtual void SetTrayIcon(int index) = 0;
  // Shows one alert and returns at once.
  virtual void ShowAlert(const TDesktopAlert& alert) = 0;
};
