#include "platform/DesktopAgent.h"

// The user's own service shows the tray icon and alerts on the user's session bus.
std::optional<int> RunDesktopAgent(int, char**, const std::string&) {
  return std::nullopt;
}
