#pragma once
#include <cstdint>
#include <string>

// State codes of a service as the updater logs them; the Windows manager's numbering, kept on
// every platform. 5..7 (continue pending, pause pending, paused) exist only on Windows.
inline constexpr uint8_t ServiceStateUnreadable = 0;
inline constexpr uint8_t ServiceStopped = 1;
inline constexpr uint8_t ServiceStartPending = 2;
inline constexpr uint8_t ServiceStopPending = 3;
inline constexpr uint8_t ServiceRunning = 4;

// The platform's service manager on the local machine, as the updater drives a service by its
// registered name. Each call connects, acts and disconnects; nothing here throws.
class IServiceControl {
 public:
  virtual ~IServiceControl() = default;
  // The service's state code 1..7, or 0 when the manager or the service cannot be opened or the
  // state cannot be read (an unknown name gives 0).
  virtual uint8_t GetServiceState(const std::string& name) = 0;
  // Asks the manager to stop the service; true when the request was accepted, false when it was
  // refused (the service is not running) or the service cannot be opened.
  virtual bool SendStopControl(const std::string& name) = 0;
  // Asks the manager to start the service without arguments; true when the request was accepted,
  // false when it was refused (the service is not stopped) or the service cannot be opened.
  virtual bool StartServiceByName(const std::string& name) = 0;
};
