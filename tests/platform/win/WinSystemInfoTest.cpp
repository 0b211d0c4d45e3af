// The system facts of the Windows backend.
#include "platform/win/SystemInfo.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <set>
#include <string>

#include "lib/OvLib.h"
#include "platform/fake/FakeRegistry.h"
#include "platform/win/WinApi.h"

namespace {

// One table row: a version record, then the name and product type expected for it. An empty
// expected string marks a case the function leaves unnamed.
struct TVersionCase {
  TWinVersion Version;
  const char* Name;
  const char* ProductType;
};

TEST(WindowsVersion, NamesAndProductTypes) {
  // The name depends on more than major and minor. At 5.2 a workstation is named XP. At 6.1 a
  // server is 2008 R2. At 10.0 the build decides: 22631 is Windows 11, 19045 is Windows 10, and
  // 17763, 20348 and 14393 are server releases. Major 11 has no name but still a product type, and
  // a product type of 0 gives an empty type.
  const TVersionCase cases[] = {
      {{4, 0, 1381, 6, VER_NT_WORKSTATION, 0}, "Windows NT 4.0", "Workstation"},
      {{4, 0, 1381, 6, VER_NT_SERVER, VER_SUITE_ENTERPRISE}, "Windows NT 4.0", "Advanced Server"},
      {{5, 0, 2195, 4, VER_NT_SERVER, VER_SUITE_ENTERPRISE}, "Windows 2000", "Advanced Server"},
      {{5, 0, 2195, 4, VER_NT_DOMAIN_CONTROLLER, VER_SUITE_DATACENTER},
       "Windows 2000",
       "Datacenter Server"},
      {{5, 1, 2600, 2, VER_NT_WORKSTATION, 0}, "Windows XP", "Professional"},
      {{5, 1, 2600, 3, VER_NT_WORKSTATION, VER_SUITE_PERSONAL}, "Windows XP", "Home Edition"},
      {{5, 2, 3790, 1, VER_NT_SERVER, VER_SUITE_ENTERPRISE}, "Windows Server 2003", "Enterprise"},
      {{5, 2, 3790, 0, VER_NT_SERVER, VER_SUITE_BLADE}, "Windows Server 2003", "Web Edition"},
      {{5, 2, 3790, 2, VER_NT_WORKSTATION, 0}, "Windows XP", "Professional"},
      {{6, 0, 6002, 2, VER_NT_WORKSTATION, 0}, "Windows Vista", "Professional"},
      {{6, 1, 7601, 1, VER_NT_WORKSTATION, 0}, "Windows 7", "Professional"},
      {{6, 1, 7601, 1, VER_NT_SERVER, 0}, "Windows Server 2008 R2", "Server"},
      {{6, 3, 9600, 0, VER_NT_WORKSTATION, 0}, "Windows 8.1", "Professional"},
      {{10, 0, 19045, 0, VER_NT_WORKSTATION, VER_SUITE_PERSONAL}, "Windows 10", "Home Edition"},
      {{10, 0, 22631, 0, VER_NT_WORKSTATION, 0}, "Windows 11", "Professional"},
      {{10, 0, 17763, 0, VER_NT_SERVER, 0}, "Windows Server 2019", "Server"},
      {{10, 0, 20348, 0, VER_NT_DOMAIN_CONTROLLER, 0}, "Windows Server 2022", "Server"},
      {{11, 0, 30000, 0, VER_NT_WORKSTATION, 0}, "", "Professional"},
      {{10, 0, 14393, 0, 0, 0}, "Windows Server 2016", ""},
  };
  for (const TVersionCase& c : cases) {
    // Failures are labelled with the expected name; rows with no name show a blank label.
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(WindowsVersionName(c.Version), c.Name);
    EXPECT_EQ(WindowsProductType(c.Version), c.ProductType);
  }
}

class WinSystemInfo : public testing::Test {
 protected:
  TFakeRegistry Registry;
  TWinSystemInfo Info{Registry};
};

TEST_F(WinSystemInfo, OSVersionTextIsTheNameABlankAndTheServicePack) {
  // The version of the running system. The assertion stops the test on anything below major 5.
  const TWinVersion version = RunningWindowsVersion();
  ASSERT_GE(version.Major, 5u);
  const std::string text = Info.OSVersionText();
  // The blank is always inserted, so a system with no service pack gives the name followed by a
  // trailing space.
  EXPECT_EQ(text, WindowsVersionName(version) + " " +
                      (version.ServicePack ? "SP" + std::to_string(version.ServicePack) : ""));
  // An unknown version has an empty name, so the text would start with the blank.
  EXPECT_NE(text[0], ' ') << "an unknown version";
  EXPECT_EQ(Info.ProductType(), WindowsProductType(version));
}

TEST_F(WinSystemInfo, ExecutablesAndTheirVersionResources) {
  const std::string path = Info.ExePath();
  // ExePath names the running test binary itself.
  EXPECT_EQ(ExtractFileName(path), "platform_tests.exe");
  // The test program has no version resource; DockRelay.exe, built beside it, has one.
  EXPECT_EQ(Info.FileVersion(), std::nullopt);
  // Only DockRelay.exe carries a version resource. Another program without one and a file that
  // does not exist both give nullopt.
  EXPECT_EQ(FileVersionOf(ExtractFilePath(path) + "DockRelay.exe"), "3.0.29.0");
  EXPECT_EQ(FileVersionOf(ExtractFilePath(path) + "svcupdate.exe"), std::nullopt);
  EXPECT_EQ(FileVersionOf(ExtractFilePath(path) + "missing.exe"), std::nullopt);
}

TEST_F(WinSystemInfo, GuidsAreUniqueInUpperCaseRegistryForm) {
  // Braces around uppercase hex digits in groups of 8-4-4-4-12.
  const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  std::set<std::string> seen;
  // Every one of the 1000 values must match the form, and a set of the same size shows that none
  // repeated.
  for (int i = 0; i < 1000; ++i) {
    const std::string guid = Info.NewGuid();
    ASSERT_TRUE(std::regex_match(guid, form)) << guid;
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST_F(WinSystemInfo, AccountHostAndVolume) {
  EXPECT_FALSE(Info.ComputerName().empty());
  // A computer name is at most 15 characters, the NetBIOS limit.
  EXPECT_LE(Info.ComputerName().size(), 15u);
  EXPECT_FALSE(Info.UserName().empty());
  EXPECT_FALSE(Info.UserDomain().empty());
  // The optional group accepts either exactly eight uppercase hex digits or an empty serial.
  EXPECT_TRUE(std::regex_match(Info.VolumeSerial(), std::regex("([0-9A-F]{8})?")));
}

TEST_F(WinSystemInfo, RegisteredNamesAndBiosNameFromTheRegistry) {
  // The fake registry starts empty, so both read as empty text rather than failing.
  EXPECT_EQ(Info.RegisteredOwner(), "");
  EXPECT_EQ(Info.BiosName(), "");
  const std::string key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  Registry.WriteString(THKey::LocalMachine, key, "RegisteredOwner", "Author");
  Registry.WriteString(THKey::LocalMachine, key, "RegisteredOrganization", "ACME");
  Registry.WriteString(THKey::LocalMachine, "HARDWARE\\DESCRIPTION\\System", "SystemBiosVersion",
                       "PHOENIX - 1.02");
  EXPECT_EQ(Info.RegisteredOwner(), "Author");
  EXPECT_EQ(Info.RegisteredOrganization(), "ACME");
  EXPECT_EQ(Info.BiosName(), "PHOENIX - 1.02");
  // Current systems keep a list of strings there.
  Registry.WriteNonString(THKey::LocalMachine, "HARDWARE\\DESCRIPTION\\System",
                          "SystemBiosVersion");
  EXPECT_EQ(Info.BiosName(), "");
}

TEST_F(WinSystemInfo, DayNamesStartOnSundayAndSeparatorsOfAnEnglishLocale) {
  // Day names and separators come from the user's locale, so the test is skipped unless its
  // primary language is English.
  if (PRIMARYLANGID(LANGIDFROMLCID(GetUserDefaultLCID())) != LANG_ENGLISH)
    GTEST_SKIP() << "the user's locale is not English";
  const char* names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  // Days are numbered 1 for Sunday to 7 for Saturday. Numbers just outside that range, 0 and 8,
  // give empty text.
  for (int day = 1; day <= 7; ++day) EXPECT_EQ(Info.ShortDayName(day), names[day - 1]);
  EXPECT_EQ(Info.ShortDayName(0), "");
  EXPECT_EQ(Info.ShortDayName(8), "");
  // Separators are checked only for US English with default sorting, because other English locales
  // use other date separators.
  if (GetUserDefaultLCID() ==
      MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT)) {
    EXPECT_EQ(Info.DateSeparator(), '/');
    EXPECT_EQ(Info.TimeSeparator(), ':');
  }
}

TEST_F(WinSystemInfo, SystemColoursAreNamedByTheLowByte) {
  // 0xFF00000F has high bits set, but only its low byte selects the colour: 0x0F is the index of
  // COLOR_BTNFACE.
  EXPECT_EQ(Info.SystemColor(static_cast<int>(0xFF00000F)), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(Info.SystemColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_WINDOWTEXT));
}

}  // namespace
