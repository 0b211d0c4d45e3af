#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/IRegistry.h"
#include "platform/ISystemInfo.h"

// The version of Windows as the kernel reports it (not as the compatibility layer tells an
// unmanifested program).
struct TWinVersion {
  unsigned Major = 0, Minor = 0, Build = 0;
  unsigned ServicePack = 0;
  // VER_NT_WORKSTATION (1), VER_NT_DOMAIN_CONTROLLER (2) or VER_NT_SERVER (3).
  unsigned ProductType = 0;
  // The VER_SUITE_* flags.
  unsigned SuiteMask = 0;
};

// The name of a Windows version: "Windows XP", "Windows Server 2003", ..., "Windows 11"; for NT 3.x
// and 4.x "Windows NT 3." or "Windows NT 4." and the minor version; empty for an unknown one.
std::string WindowsVersionName(const TWinVersion& version);
// "Workstation", "Professional", "Home Edition", "Server", "Advanced Server", "Enterprise",
// "Datacenter Server", "Web Edition" by product type and suites; empty for an unknown type.
std::string WindowsProductType(const TWinVersion& version);
// The file version ("\StringFileInfo\<first translation>\FileVersion") of the version resource of
// the executable at path, or empty when it has none.
std::optional<std::string> FileVersionOf(const std::string& path);

// Facts of this Windows system. The registered owner and organisation, and the BIOS name of older
// systems, come from the registry given (HKLM). Any thread may call it.
class TWinSystemInfo : public ISystemInfo {
 public:
  explicit TWinSystemInfo(IRegistry& registry);

  std::string ExePath() override;
  // From the executable's version resource.
  std::optional<std::string> FileVersion() override;
  std::string ComputerName() override;
  // The account of the process's token, and its domain.
  std::string UserName() override;
  std::string UserDomain() override;
  std::string RegisteredOwner() override;
  std::string RegisteredOrganization() override;
  std::string OSVersionText() override;
  std::string ProductType() override;
  // Of the volume of drive C:, without error dialogs.
  std::string VolumeSerial() override;
  // "SystemBiosVersion" of HKLM "HARDWARE\DESCRIPTION\System" where it is a string (older
  // systems); current systems keep a list of strings there, which reads as empty.
  std::string BiosName() override;
  // Of the user's locale.
  std::string ShortDayName(int day) override;
  char DateSeparator() override;
  char TimeSeparator() override;
  std::string NewGuid() override;
  uint32_t SystemColor(int index) override;

 private:
  IRegistry& FRegistry;

  std::string RegistryText(const std::string& key, const std::string& name);
  // The name and domain of the process's account; empty when they cannot be looked up.
  std::pair<std::string, std::string> Account();
};

// The version of the running system.
TWinVersion RunningWindowsVersion();
