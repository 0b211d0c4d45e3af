/*
 * Checks that BuildInfoStartUp rebuilds the global AppInfo and the BuildInfo list from the fake
 * platform's executable path and file version, discarding what they held, and that
 * BuildInfoShutDown empties both. These globals outlive a test, so the fixture shuts them down
 * after each one.
 */
#include "lib/OvBuildInfo.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fake/FakePlatform.h"
#include "platform/fake/NativePath.h"

namespace {

class OvBuildInfoTest : public testing::Test {
 protected:
  TFakePlatform Fake;

  void TearDown() override { BuildInfoShutDown(); }
};

TEST_F(OvBuildInfoTest, StartUpDescribesTheRunningProgramAfresh) {
  Fake.System.Facts.ExePath = NativePath("/opt/dockrelay/DOCKRELAY.EXE");
  Fake.System.Facts.FileVersion = "3.0.29.0";
  // Stale values and an extra entry are planted first, so the checks below show that StartUp
  // replaces rather than merges.
  AppInfo = {"ABC", "rel", "old", "old.exe", "stale"};
  BuildInfo.Add("config-location=LX");

  BuildInfoStartUp();

  EXPECT_EQ(AppInfo.AppCode, "???");
  EXPECT_EQ(AppInfo.AppRelease, "");
  EXPECT_EQ(AppInfo.AppVersion, "3.0.29.0");
  EXPECT_EQ(AppInfo.AppExeName, "dockrelay.exe");
  EXPECT_EQ(AppInfo.AppId, "");
  ASSERT_EQ(BuildInfo.Count(), 3);
  EXPECT_EQ(BuildInfo.Names(0), "Builder Version");
  EXPECT_EQ(BuildInfo.Names(1), "Builder Platform");
  EXPECT_EQ(BuildInfo.Names(2), "Builder Settings");
  for (int i = 0; i < 3; ++i) EXPECT_NE(BuildInfo.ValueFromIndex(i), "") << BuildInfo.Names(i);
}

TEST_F(OvBuildInfoTest, BuilderSettingsListTheSwitchesJoinedByCommas) {
  BuildInfoStartUp();
  // The lowercase name must still find the "Builder Settings" entry, or the checks below fail.
  const std::string settings = BuildInfo.Values("builder settings");
  EXPECT_EQ(settings.rfind("C++20, ", 0), 0u) << settings;
  EXPECT_NE(settings.find(", Wall, Wextra, Werror"), std::string::npos) << settings;
  // Splits at ", " and steps past the separator; the last item ends at the string's end, after
  // which start passes size. For example, "a, b" yields "a" then "b", while an empty string yields
  // one empty item and fails.
  size_t start = 0;
  while (start <= settings.size()) {
    size_t end = settings.find(", ", start);
    if (end == std::string::npos) end = settings.size();
    const std::string item = settings.substr(start, end - start);
    EXPECT_FALSE(item.empty() || item[0] == '-' || item.find(' ') != std::string::npos)
        << "'" << item << "' in " << settings;
    start = end + 2;
  }
}

TEST_F(OvBuildInfoTest, VersionComesFromTheExecutableOrIsZeros) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"3.0.29.0", "3.0.29.0"},
      {std::nullopt, "0.0.0.0"},  // no version at all
      {"", ""},                   // a version resource without a file version
  };
  for (const auto& [fileVersion, version] : cases) {
    Fake.System.Facts.FileVersion = fileVersion;
    EXPECT_EQ(GetFileVersion(), version);
    BuildInfoStartUp();
    EXPECT_EQ(AppInfo.AppVersion, version);
  }
}

TEST_F(OvBuildInfoTest, ExeNameIsTheFileNameLowerCasedInTheAsciiRangeOnly) {
  // The folder part is dropped, bytes at 0x80 and above keep their value, and a path with no
  // separator is the name itself.
  const std::pair<std::string, std::string> cases[] = {
      {NativePath("/opt/dockrelay/DOCKRELAY.EXE"), "dockrelay.exe"},
      {NativePath("/opt/DockRelay/svcupdate"), "svcupdate"},
      {NativePath("/opt/R\xC3\x89/Dock\xC3\x89-\xC9.Bin"), "dock\xC3\x89-\xC9.bin"},
      {"dockrelay", "dockrelay"},
      {"", ""},
  };
  for (const auto& [exePath, exeName] : cases) {
    Fake.System.Facts.ExePath = exePath;
    BuildInfoStartUp();
    EXPECT_EQ(AppInfo.AppExeName, exeName) << exePath;
  }
}

TEST_F(OvBuildInfoTest, ShutDownReleasesEverything) {
  BuildInfoStartUp();
  // Set after StartUp to show that ShutDown clears this field too.
  AppInfo.AppId = "dalwendockrelay3";
  BuildInfoShutDown();
  EXPECT_EQ(BuildInfo.Count(), 0);
  for (const std::string* field : {&AppInfo.AppCode, &AppInfo.AppRelease, &AppInfo.AppVersion,
                                   &AppInfo.AppExeName, &AppInfo.AppId})
    EXPECT_EQ(*field, "");
}

}  // namespace
