// The system facts of the Linux backend.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "platform/fake/FakeRegistry.h"
#include "platform/linux/SystemInfo.h"
#include "tests/support/TempFolder.h"

namespace {

// Writes a file of content into the folder.
void WriteIn(const TTempFolder& folder, const std::string& name, const std::string& content) {
  // The bytes are written as given with no newline conversion, and an existing file is truncated.
  std::ofstream(folder.Path() + name, std::ios::binary) << content;
}

class LinuxSystemInfo : public testing::Test {
 protected:
  TFakeRegistry Registry;
  TLinuxSystemInfo Info{Registry, "3.0.29.0"};
};

TEST_F(LinuxSystemInfo, GuidsAreRandomVersion4InRegistryForm) {
  // Version 4 form: uppercase hex in braces, the third group starting with 4 and the fourth with
  // 8, 9, A or B.
  const std::regex form(
      "\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string guid = Info.NewGuid();
    ASSERT_TRUE(std::regex_match(guid, form)) << guid;
    seen.insert(guid);
  }
  // Getting 1000 distinct values shows that no call repeated an earlier one.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST_F(LinuxSystemInfo, ExePathIsThisTestProgram) {
  const std::string path = Info.ExePath();
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
  // platform_tests is the name of the test program this test runs in.
  EXPECT_EQ(std::filesystem::path(path).filename(), "platform_tests");
  EXPECT_EQ(Info.FileVersion(), "3.0.29.0");
  EXPECT_EQ(TLinuxSystemInfo(Registry, std::nullopt).FileVersion(), std::nullopt);
}

TEST_F(LinuxSystemInfo, OSVersionTextEndsWithABlank) {
  const std::string text = Info.OSVersionText();
  // At least two characters, so text[size - 2] is valid; the text is a name followed by exactly
  // one blank.
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.back(), ' ');
  EXPECT_NE(text[text.size() - 2], ' ');
  EXPECT_EQ(Info.ProductType(), "");
  EXPECT_EQ(Info.BiosName(), "");
}

TEST(LinuxSystemInfoFiles, OSVersionTextFromOsRelease) {
  TTempFolder temp;
  WriteIn(temp, "os-release",
          "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
          "(bookworm)\"\nID=debian\n");
  TFakeRegistry registry;
  TLinuxSystemFiles files;
  files.OsRelease = temp.Path() + "os-release";
  // The result is PRETTY_NAME's value with one blank appended; with no os-release file the text
  // falls back to "Linux ".
  EXPECT_EQ(TLinuxSystemInfo(registry, std::nullopt, files).OSVersionText(),
            "Debian GNU/Linux 12 (bookworm) ");
  files.OsRelease = temp.Path() + "missing";
  EXPECT_EQ(TLinuxSystemInfo(registry, std::nullopt, files).OSVersionText(), "Linux ");
}

struct TFieldCase {
  const char* Text;
  const char* Field;
  const char* Value;
};

TEST(OsReleaseField, QuotesAndEscapes) {
  const TFieldCase cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"", "PRETTY_NAME",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Single quoted'", "PRETTY_NAME", "Single quoted"},
      {"PRETTY_NAME=Plain", "PRETTY_NAME", "Plain"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\o/\"", "PRETTY_NAME", "Say \"hi\" \\o/"},
      {"PRETTY_NAME=\"Pretty\"\nNAME=\"Plain\"", "NAME", "Plain"},
      {"ID=debian", "PRETTY_NAME", ""},
  };
  // Quotes are removed, backslash escapes are undone, the named field is found on any line, and a
  // missing field gives "".
  for (const TFieldCase& c : cases) EXPECT_EQ(OsReleaseField(c.Text, c.Field), c.Value) << c.Text;
}

TEST(FormatSeparator, FirstLiteralBetweenFields) {
  // The separator is the first literal character after a field, and composite fields such as %F,
  // %D, %T and %r give their own. '?' comes back when there is none, as for an empty format, "at
  // %H%M" (its literal comes before any field) or a multibyte literal.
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
  // Stat gives /dev/null's device numbers, which are written as major:minor, the same form as the
  // third field of mountinfo.
  ASSERT_EQ(stat("/dev/null", &null), 0);
  const std::string device =
      std::to_string(major(null.st_rdev)) + ":" + std::to_string(minor(null.st_rdev));
  // Only the line mounted at / counts, and its device is matched against each by-uuid link's
  // target. /dev/zero differs and /dev/null matches, so 1a2b3c4d-5e6f-7081 gives its first eight
  // digits in upper case, "1A2B3C4D".
  WriteIn(temp, "mountinfo",
          "22 1 0:21 / /proc rw - proc proc rw\n"
          "1 0 " +
              device +
              " / / rw,relatime - ext4 /dev/vda rw\n"
              "30 1 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n");
  std::filesystem::create_directory(temp.Path() + "by-uuid");
  std::filesystem::create_symlink("/dev/zero", temp.Path() + "by-uuid/ffff0000-1111");
  std::filesystem::create_symlink("/dev/null", temp.Path() + "by-uuid/1a2b3c4d-5e6f-7081");
  TFakeRegistry registry;
  TLinuxSystemFiles files;
  files.MountInfo = temp.Path() + "mountinfo";
  files.DiskByUuid = temp.Path() + "by-uuid";
  EXPECT_EQ(TLinuxSystemInfo(registry, std::nullopt, files).VolumeSerial(), "1A2B3C4D");

  // A FAT volume's UUID is its serial with a dash in the middle.
  std::filesystem::remove(temp.Path() + "by-uuid/1a2b3c4d-5e6f-7081");
  std::filesystem::create_symlink("/dev/null", temp.Path() + "by-uuid/0e9f-c2a7");
  // 0e9f-c2a7 loses its dash and is put in upper case, giving "0E9FC2A7".
  EXPECT_EQ(TLinuxSystemInfo(registry, std::nullopt, files).VolumeSerial(), "0E9FC2A7");

  files.DiskByUuid = temp.Path() + "missing";
  // A missing by-uuid folder gives an empty serial instead of an error.
  EXPECT_EQ(TLinuxSystemInfo(registry, std::nullopt, files).VolumeSerial(), "");
}

TEST_F(LinuxSystemInfo, VolumeSerialIsEightHexDigitsOrEmpty) {
  // On the machine running the tests no match may exist, so an empty serial also passes.
  EXPECT_TRUE(std::regex_match(Info.VolumeSerial(), std::regex("([0-9A-F]{8})?")));
}

TEST_F(LinuxSystemInfo, RegisteredOwnerAndOrganisationFromTheRegistry) {
  // Both values are empty before they are set in the fake registry.
  EXPECT_EQ(Info.RegisteredOwner(), "");
  EXPECT_EQ(Info.RegisteredOrganization(), "");
  const std::string key = "Software\\Microsoft\\Windows NT\\CurrentVersion";
  Registry.WriteString(THKey::LocalMachine, key, "RegisteredOwner", "Author");
  Registry.WriteString(THKey::LocalMachine, key, "RegisteredOrganization", "ACME");
  EXPECT_EQ(Info.RegisteredOwner(), "Author");
  EXPECT_EQ(Info.RegisteredOrganization(), "ACME");
  // A value of a type other than string reads as empty, the same as one that is absent.
  Registry.WriteNonString(THKey::LocalMachine, key, "RegisteredOwner");
  EXPECT_EQ(Info.RegisteredOwner(), "");
}

TEST_F(LinuxSystemInfo, AccountAndHost) {
  // The kernel's own hostname file is the reference for ComputerName.
  std::ifstream kernel("/proc/sys/kernel/hostname");
  std::string host;
  std::getline(kernel, host);
  EXPECT_EQ(Info.ComputerName(), host);
  EXPECT_FALSE(Info.UserName().empty());
  // The domain is what follows the host's own name, never a name starting with a dot.
  EXPECT_NE(Info.UserDomain().substr(0, 1), ".");
}

// Runs the test body with LC_ALL set, putting the previous value back.
class TLocale {
 public:
  // Setting LC_ALL overrides every other locale variable, so only this one needs saving and
  // restoring.
  explicit TLocale(const char* name) {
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
  // Day 1 is Sunday and day 7 is Saturday, and the numbers 0 and 8 outside that range give "".
  for (int day = 1; day <= 7; ++day) EXPECT_EQ(Info.ShortDayName(day), names[day - 1]);
  EXPECT_EQ(Info.ShortDayName(0), "");
  EXPECT_EQ(Info.ShortDayName(8), "");
  EXPECT_EQ(Info.DateSeparator(), '/');
  EXPECT_EQ(Info.TimeSeparator(), ':');
}

TEST_F(LinuxSystemInfo, UnknownLocaleFallsBackToC) {
  // A locale that does not exist gives the same names and separators as "C".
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
  EXPECT_EQ(Info.SystemColor(31), 0u);
}

}  // namespace
