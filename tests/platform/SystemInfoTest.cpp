// The calendar arithmetic of TDateTime and the system facts of the Linux backend.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "platform/DateTime.h"
#include "platform/fake/FakeRegistry.h"
#include "platform/linux/SystemInfo.h"

namespace {

// --- TDateTime ---

struct TDateCase {
  // Value is in days with the time as a fraction of a day; DayOfWeek runs from 1 for Sunday to 7
  // for Saturday, as the weekday test below shows.
  int Year, Month, Day, Hour, Minute, Second, MilliSecond;
  TDateTime Value;
  int DayOfWeek;
};

// The first case is day zero; noon adds 0.5 and six o'clock 0.25. The last case is 0.001 seconds
// short of day 73111, the last millisecond before that day begins.
const TDateCase DateCases[] = {
    {1899, 12, 30, 0, 0, 0, 0, 0.0, 7},
    {1900, 1, 1, 0, 0, 0, 0, 2.0, 2},
    {1975, 3, 16, 0, 0, 0, 0, 27469.0, 1},
    {2000, 1, 1, 12, 0, 0, 0, 36526.5, 7},
    {2024, 2, 29, 6, 0, 0, 0, 45351.25, 5},
    {2026, 12, 8, 14, 30, 5, 0, 46364 + (14 * 3600 + 30 * 60 + 5) / 86400.0, 3},
    {2027, 1, 1, 0, 0, 1, 0, 46388 + 1 / 86400.0, 6},
    {2038, 1, 19, 3, 14, 8, 0, 50424 + (3 * 3600 + 14 * 60 + 8) / 86400.0, 3},
    {2100, 3, 1, 23, 59, 59, 999, 73111 - 0.001 / 86400, 2},
};

class DateTimeTable : public testing::TestWithParam<TDateCase> {};

TEST_P(DateTimeTable, EncodesAndDecodes) {
  const TDateCase& c = GetParam();
  const TDateTime value =
      EncodeDateTime(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, c.MilliSecond);
  // 1e-9 days is about 86 microseconds, well under the one millisecond the table resolves.
  EXPECT_NEAR(value, c.Value, 1e-9);
  const TDateTimeParts parts = DecodeDateTime(value);
  EXPECT_EQ(parts.Year, c.Year);
  EXPECT_EQ(parts.Month, c.Month);
  EXPECT_EQ(parts.Day, c.Day);
  EXPECT_EQ(parts.Hour, c.Hour);
  EXPECT_EQ(parts.Minute, c.Minute);
  EXPECT_EQ(parts.Second, c.Second);
  EXPECT_EQ(parts.MilliSecond, c.MilliSecond);
  EXPECT_EQ(parts.DayOfWeek, c.DayOfWeek);
}

INSTANTIATE_TEST_SUITE_P(Dates, DateTimeTable, testing::ValuesIn(DateCases));

TEST(DateTime, EveryMillisecondOfASecondRoundTrips) {
  // A day count is not exact in binary: truncating instead of rounding loses a millisecond.
  for (int ms = 0; ms < 1000; ++ms) {
    const TDateTimeParts parts = DecodeDateTime(EncodeDateTime(2027, 1, 1, 0, 0, 1, ms));
    // ASSERT stops at the first bad millisecond instead of reporting up to a thousand.
    ASSERT_EQ(parts.Second, 1) << ms;
    ASSERT_EQ(parts.MilliSecond, ms);
  }
}

TEST(DateTime, RoundingCarriesIntoTheNextDay) {
  // 0.4 ms before midnight rounds up to 00:00:00.000, carrying through day, month and year into a
  // day whose weekday is 6.
  const TDateTimeParts parts =
      DecodeDateTime(EncodeDateTime(2026, 12, 31) + (86400 - 0.0004) / 86400);
  EXPECT_EQ(parts.Year, 2027);
  EXPECT_EQ(parts.Month, 1);
  EXPECT_EQ(parts.Day, 1);
  EXPECT_EQ(parts.Hour, 0);
  EXPECT_EQ(parts.Second, 0);
  EXPECT_EQ(parts.MilliSecond, 0);
  EXPECT_EQ(parts.DayOfWeek, 6);
  // 0.4996 seconds is 499.6 ms, which must round to 500 rather than truncate to 499.
  const TDateTimeParts half = DecodeDateTime(EncodeDateTime(2026, 12, 8) + 0.4996 / 86400);
  EXPECT_EQ(half.Second, 0);
  EXPECT_EQ(half.MilliSecond, 500);
}

TEST(DateTime, DaysOfAWeekInOrder) {
  // 2026-12-06 is a Sunday.
  for (int day = 0; day < 7; ++day) {
    // 23:59 keeps each value near the end of its day, where a wrongly carried fraction would shift
    // the weekday.
    EXPECT_EQ(DecodeDateTime(EncodeDateTime(2026, 12, 6 + day, 23, 59)).DayOfWeek, day + 1);
  }
}

// --- System facts ---

class TTempFolder {
 public:
  // mkdtemp fills in the six X characters in place, so the buffer must be writable; Path ends in a
  // slash so Write can append a bare file name.
  TTempFolder() {
    char name[] = "/tmp/sysinfo-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    Path = std::string(name) + "/";
  }
  // Removes the folder and everything the test wrote into it.
  ~TTempFolder() { std::filesystem::remove_all(Path); }
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(Path + name, std::ios::binary) << content;
  }
  std::string Path;
};

class LinuxSystemInfo : public testing::Test {
 protected:
  TFakeRegistry Registry;
  // The version string is what FileVersion reports back.
  TLinuxSystemInfo Info{Registry, "3.0.29.0"};
};

TEST_F(LinuxSystemInfo, GuidsAreRandomVersion4InRegistryForm) {
  // Uppercase hex in braces, with the version digit fixed at 4 and the variant digit one of 8, 9,
  // A or B.
  const std::regex form(
      "\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string guid = Info.NewGuid();
    ASSERT_TRUE(std::regex_match(guid, form)) << guid;
    seen.insert(guid);
  }
  // A thousand calls must give a thousand distinct values.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST_F(LinuxSystemInfo, ExePathIsThisTestProgram) {
  const std::string path = Info.ExePath();
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
  // The path is the running test binary itself.
  EXPECT_EQ(std::filesystem::path(path).filename(), "platform_tests");
  EXPECT_EQ(Info.FileVersion(), "3.0.29.0");
  // Without a version the backend reports none rather than an empty string.
  EXPECT_EQ(TLinuxSystemInfo(Registry, std::nullopt).FileVersion(), std::nullopt);
}

TEST_F(LinuxSystemInfo, OSVersionTextEndsWithABlank) {
  const std::string text = Info.OSVersionText();
  // At least one character of text followed by a single trailing blank.
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.back(), ' ');
  EXPECT_NE(text[text.size() - 2], ' ');
  EXPECT_EQ(Info.ProductType(), "");
  EXPECT_EQ(Info.BiosName(), "");
}

TEST(LinuxSystemInfoFiles, OSVersionTextFromOsRelease) {
  TTempFolder temp;
  temp.Write("os-release",
             "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
             "(bookworm)\"\nID=debian\n");
  TFakeRegistry registry;
  TLinuxSystemFiles files;
  files.OsRelease = temp.Path + "os-release";
  // The PRETTY_NAME value comes back unquoted with one blank added.
  EXPECT_EQ(TLinuxSystemInfo(registry, std::nullopt, files).OSVersionText(),
            "Debian GNU/Linux 12 (bookworm) ");
  files.OsRelease = temp.Path + "missing";
  // A missing file falls back to "Linux " with the same trailing blank.
  EXPECT_EQ(TLinuxSystemInfo(registry, std::nullopt, files).OSVersionText(), "Linux ");
}

struct TFieldCase {
  const char* Text;
  const char* Field;
  const char* Value;
};

TEST(OsReleaseField, QuotesAndEscapes) {
  // Covers double quotes, single quotes, no quotes, backslash escapes inside double quotes and a
  // missing field reading empty; in the fifth case NAME must match its own line, not the tail of
  // PRETTY_NAME.
  const TFieldCase cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"", "PRETTY_NAME",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Single quoted'", "PRETTY_NAME", "Single quoted"},
      {"PRETTY_NAME=Plain", "PRETTY_NAME", "Plain"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\o/\"", "PRETTY_NAME", "Say \"hi\" \\o/"},
      {"PRETTY_NAME=\"Pretty\"\nNAME=\"Plain\"", "NAME", "Plain"},
      {"ID=debian", "PRETTY_NAME", ""},
  };
  for (const TFieldCase& c : cases) EXPECT_EQ(OsReleaseField(c.Text, c.Field), c.Value) << c.Text;
}

TEST(FormatSeparator, FirstLiteralBetweenFields) {
  // The first literal between two fields wins, blanks skipped ('.' from "%d. %m. %Y") and letters
  // counted ('h'). Composite fields count as their expansion, so %F gives '-' and %T ':'; the "-"
  // flag in "%-d" is no literal. No literal between fields, an empty format or the escaped-byte
  // literal give the fallback passed in.
  const std::pair<const char*, char> cases[] = {
      {"%m/%d/%y", '/'}, {"%d.%m.%Y", '.'}, {"%Y-%m-%d", '-'}, {"%d. %m. %Y", '.'},
      {"%F", '-'},       {"%D", '/'},       {"%H:%M:%S", ':'}, {"%T", ':'},
      {"%r", ':'},       {"%Hh%M", 'h'},    {"%-d/%-m", '/'},  {"%Y\xE5\xB9\xB4%m", '?'},
      {"", '?'},         {"at %H%M", '?'},
  };
  for (const auto& [format, separator] : cases) {
    EXPECT_EQ(FormatSeparator(format, '?'), separator) << format;
  }
}

TEST(LinuxSystemInfoFiles, VolumeSerialOfTheRootFileSystem) {
  TTempFolder temp;
  // The root mount's device is whatever /dev/null is, so a link to it stands for the disk.
  struct stat null {};
  ASSERT_EQ(stat("/dev/null", &null), 0);
  // The major:minor of /dev/null, written into mountinfo as the device of the root mount.
  const std::string device =
      std::to_string(major(null.st_rdev)) + ":" + std::to_string(minor(null.st_rdev));
  // Only the line mounted at "/" counts; the /proc and /media/usb lines have other devices and
  // mount points.
  temp.Write("mountinfo",
             "22 1 0:21 / /proc rw - proc proc rw\n"
             "1 0 " +
                 device +
                 " / / rw,relatime - ext4 /dev/vda rw\n"
                 "30 1 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n");
  std::filesystem::create_directory(temp.Path + "by-uuid");
  // This link resolves to another device, so its UUID must be passed over.
  std::filesystem::create_symlink("/dev/zero", temp.Path + "by-uuid/ffff0000-1111");
  std::filesystem::create_symlink("/dev/null", temp.Path + "by-uuid/1a2b3c4d-5e6f-7081");
  TFakeRegistry registry;
  TLinuxSystemFiles files;
  files.MountInfo = temp.Path + "mountinfo";
  files.DiskByUuid = temp.Path + "by-uuid";
  // The serial is the matching UUID's first eight hex digits in uppercase.
  EXPECT_EQ(TLinuxSystemInfo(registry, std::nullopt, files).VolumeSerial(), "1A2B3C4D");

  // A FAT volume's UUID is its serial with a dash in the middle.
  std::filesystem::remove(temp.Path + "by-uuid/1a2b3c4d-5e6f-7081");
  std::filesystem::create_symlink("/dev/null", temp.Path + "by-uuid/0e9f-c2a7");
  // The dash is removed and the digits uppercased: "0e9f-c2a7" gives "0E9FC2A7".
  EXPECT_EQ(TLinuxSystemInfo(registry, std::nullopt, files).VolumeSerial(), "0E9FC2A7");

  files.DiskByUuid = temp.Path + "missing";
  // Without the by-uuid folder there is no serial, and the result is empty rather than an error.
  EXPECT_EQ(TLinuxSystemInfo(registry, std::nullopt, files).VolumeSerial(), "");
}

TEST_F(LinuxSystemInfo, VolumeSerialIsEightHexDigitsOrEmpty) {
  // Runs against the real machine, whose root may have no UUID, hence the optional group.
  EXPECT_TRUE(std::regex_match(Info.VolumeSerial(), std::regex("([0-9A-F]{8})?")));
}

TEST_F(LinuxSystemInfo, RegisteredOwnerAndOrganisationFromTheRegistry) {
  // Empty while the fake registry has no such values.
  EXPECT_EQ(Info.RegisteredOwner(), "");
  EXPECT_EQ(Info.RegisteredOrganization(), "");
  const std::string key = "Software\\Microsoft\\Windows NT\\CurrentVersion";
  Registry.WriteString(THKey::LocalMachine, key, "RegisteredOwner", "Author");
  Registry.WriteString(THKey::LocalMachine, key, "RegisteredOrganization", "ACME");
  EXPECT_EQ(Info.RegisteredOwner(), "Author");
  EXPECT_EQ(Info.RegisteredOrganization(), "ACME");
  // A non-string value reads as empty here instead of raising the registry's invalid-type
  // exception.
  Registry.WriteNonString(THKey::LocalMachine, key, "RegisteredOwner");
  EXPECT_EQ(Info.RegisteredOwner(), "");
}

TEST_F(LinuxSystemInfo, AccountAndHost) {
  std::ifstream kernel("/proc/sys/kernel/hostname");
  std::string host;
  std::getline(kernel, host);
  // ComputerName must report the first line of the kernel's hostname file.
  EXPECT_EQ(Info.ComputerName(), host);
  EXPECT_FALSE(Info.UserName().empty());
  // The domain is what follows the host's own name, never a name starting with a dot.
  EXPECT_NE(Info.UserDomain().substr(0, 1), ".");
}

// Runs the test body with LC_ALL set, putting the previous value back.
class TLocale {
 public:
  explicit TLocale(const char* name) {
    // FOld stays empty only when LC_ALL was unset, so the destructor can tell unset from set to an
    // empty value.
    if (const char* old = getenv("LC_ALL")) FOld = old;
    setenv("LC_ALL", name, 1);
  }
  ~TLocale() {
    if (FOld) {
      setenv("LC_ALL", FOld->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }

 private:
  std::optional<std::string> FOld;
};

TEST_F(LinuxSystemInfo, DayNamesAndSeparatorsOfTheLocale) {
  TLocale locale("C");
  const char* names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  // Indexes 1 to 7 map to Sunday through Saturday, matching DayOfWeek; 0 and 8 lie outside and
  // give empty text.
  for (int day = 1; day <= 7; ++day) EXPECT_EQ(Info.ShortDayName(day), names[day - 1]);
  EXPECT_EQ(Info.ShortDayName(0), "");
  EXPECT_EQ(Info.ShortDayName(8), "");
  EXPECT_EQ(Info.DateSeparator(), '/');
  EXPECT_EQ(Info.TimeSeparator(), ':');
}

TEST_F(LinuxSystemInfo, UnknownLocaleFallsBackToC) {
  // A locale the system cannot load leaves the C names and separators in force.
  TLocale locale("xx_NOWHERE.UTF-8");
  EXPECT_EQ(Info.ShortDayName(1), "Sun");
  EXPECT_EQ(Info.DateSeparator(), '/');
}

TEST_F(LinuxSystemInfo, SystemColoursOfTheClassicScheme) {
  // Roles are named by the low byte, as colour constants carry a flag in the high byte.
  EXPECT_EQ(Info.SystemColor(static_cast<int>(0xFF00000F)), 0xC8D0D4u);  // button face
  EXPECT_EQ(Info.SystemColor(5), 0xFFFFFFu);                             // window
  EXPECT_EQ(Info.SystemColor(13), 0x6A240Au);                            // highlight
  EXPECT_EQ(Info.SystemColor(30), 0xC8D0D4u);                            // menu bar
  // Role 31 yields 0.
  EXPECT_EQ(Info.SystemColor(31), 0u);
}

}  // namespace
