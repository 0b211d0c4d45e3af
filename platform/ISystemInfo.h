#pragma once
#include <cstdint>
#include <optional>
#include <string>

// Facts about the running program and the workstation. Every text is empty where the platform has
// no such notion or it cannot be read; nothing here throws.
class ISystemInfo {
 public:
  virtual ~ISystemInfo() = default;
  // Full path of the running executable.
  virtual std::string ExePath() = 0;
  // The executable's file version text, or empty when it carries no version.
  virtual std::optional<std::string> FileVersion() = 0;
  virtual std::string ComputerName() = 0;
  // Account the program runs under, and that account's domain.
  virtual std::string UserName() = 0;
  virtual std::string UserDomain() = 0;
  virtual std::string RegisteredOwner() = 0;
  virtual std::string RegisteredOrganization() = 0;
  // Operating-system name, a blank and the service-pack label ("SP" + number, or nothing).
  virtual std::string OSVersionText() = 0;
  // "Workstation", "Server", ... or empty.
  virtual std::string ProductType() = 0;
  // Volume serial of the system drive as eight upper-case hex digits, or empty.
  virtual std::string VolumeSerial() = 0;
  virtual std::string BiosName() = 0;
  // Abbreviated day name of the locale; day 1 = Sunday ... 7 = Saturday.
  virtual std::string ShortDayName(int day) = 0;
  virtual char DateSeparator() = 0;
  virtual char TimeSeparator() = 0;
  // A new random GUID in registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
  virtual std::string NewGuid() = 0;
  // Current RGB value (0x00BBGGRR) of a system colour role of the desktop's colour scheme.
  virtual uint32_t SystemColor(int index) = 0;
};
