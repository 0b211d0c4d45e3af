#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "platform/IRegistry.h"
#include "platform/ISystemInfo.h"

// Where the system's facts are read from; tests point them at files of their own.
struct TLinuxSystemFiles {
  std::string OsRelease = "/etc/os-release";
  std::string MountInfo = "/proc/self/mountinfo";
  // Links named by file-system UUIDs, pointing at the block devices (kept by udev).
  std::string DiskByUuid = "/dev/disk/by-uuid";
};

// The separator of a strftime format: the first literal character after a conversion, with %D
// giving '/', %F '-' and %T, %R, %r ':'; fallback when there is none or it is not ASCII.
char FormatSeparator(const std::string& format, char fallback);

// The value of a field of an os-release file's text (quotes and escapes undone); empty when absent.
std::string OsReleaseField(const std::string& text, const std::string& field);

// Facts of this Linux system. The registered owner and organisation come from the registry given
// (HKLM "Software\Microsoft\Windows NT\CurrentVersion"), as on Windows. The user's domain is the
// host's DNS domain, looked up once. Any thread may call it.
class TLinuxSystemInfo : public ISystemInfo {
 public:
  TLinuxSystemInfo(IRegistry& registry, std::optional<std::string> fileVersion,
                   TLinuxSystemFiles files = {});

  std::string ExePath() override;
  std::optional<std::string> FileVersion() override;
  std::string ComputerName() override;
  std::string UserName() override;
  std::string UserDomain() override;
  std::string RegisteredOwner() override;
  std::string RegisteredOrganization() override;
  // PRETTY_NAME of os-release and a blank: Linux has no service packs.
  std::string OSVersionText() override;
  std::string ProductType() override;
  // The first eight hex digits of the root file system's UUID (for FAT, its volume serial).
  std::string VolumeSerial() override;
  std::string BiosName() override;
  // From the user's LC_TIME locale; the "C" locale where that cannot be loaded.
  std::string ShortDayName(int day) override;
  char DateSeparator() override;
  char TimeSeparator() override;
  // A random (version 4) GUID from the kernel's random source.
  std::string NewGuid() override;
  // The classic Windows default colour scheme: a Linux desktop has no such roles.
  uint32_t SystemColor(int index) override;

 private:
  IRegistry& FRegistry;
  std::optional<std::string> FFileVersion;
  TLinuxSystemFiles FFiles;
  std::once_flag FDomainOnce;
  std::string FDomain;

  std::string RegisteredValue(const std::string& name);
  std::string LocaleText(int item);
};
