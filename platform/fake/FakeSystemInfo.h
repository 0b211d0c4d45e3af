#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ISystemInfo.h"
#include "platform/fake/NativePath.h"

// What the fake reports; a test changes any of it before the code under test runs.
struct TFakeSystemFacts {
  std::string ExePath = NativePath("/opt/dockrelay/dockrelay");
  std::optional<std::string> FileVersion = "3.0.29.0";
  std::string ComputerName = "WS01";
  std::string UserName = "author";
  std::string UserDomain = "CORP";
  std::string RegisteredOwner = "Author";
  std::string RegisteredOrganization = "ACME";
  std::string OSVersionText = "Debian GNU/Linux 12 (bookworm) ";
  std::string ProductType;
  std::string VolumeSerial = "1A2B3C4D";
  std::string BiosName;
  std::array<std::string, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  char DateSeparator = '/';
  char TimeSeparator = ':';
  // RGB values by role (the low byte of the index); a role not listed reads 0.
  std::map<int, uint32_t> SystemColors;
};

// System facts from Facts. NewGuid counts: "{00000000-0000-4000-8000-000000000001}", then ...2,
// so tests know each GUID in advance.
class TFakeSystemInfo : public ISystemInfo {
 public:
  TFakeSystemFacts Facts;

  std::string ExePath() override { return Facts.ExePath; }
  std::optional<std::string> FileVersion() override { return Facts.FileVersion; }
  std::string ComputerName() override { return Facts.ComputerName; }
  std::string UserName() override { return Facts.UserName; }
  std::string UserDomain() override { return Facts.UserDomain; }
  std::string RegisteredOwner() override { return Facts.RegisteredOwner; }
  std::string RegisteredOrganization() override { return Facts.RegisteredOrganization; }
  std::string OSVersionText() override { return Facts.OSVersionText; }
  std::string ProductType() override { return Facts.ProductType; }
  std::string VolumeSerial() override { return Facts.VolumeSerial; }
  std::string BiosName() override { return Facts.BiosName; }
  std::string ShortDayName(int day) override;
  char DateSeparator() override { return Facts.DateSeparator; }
  char TimeSeparator() override { return Facts.TimeSeparator; }
  std::string NewGuid() override;
  uint32_t SystemColor(int index) override;

 private:
  std::mutex FLock;
  uint64_t FGuids = 0;
};
