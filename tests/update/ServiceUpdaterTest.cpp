// The updater's stop and start waits against a scripted service manager and a fake clock, and the
// unpacking of real ZIP archives made with `zip -P` into a real program folder.
#include "updater/ServiceUpdater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "lib/OvLog.h"
#include "platform/fake/FakePlatform.h"
#include "platform/linux/FileSystem.h"
#include "tests/update/UpdateTestSupport.h"

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

namespace {

// The service name the fake manager is scripted under and the updater is built for; the first
// recorded call must end with it.
constexpr char Service[] = "QuillonDockRelay";

enum class TOperation { Stop, Start };

// One scenario: States is the script given to the fake service manager, and Checks is the state
// the updater must log at each check, in order, which may be shorter than States when the wait
// ends early.
struct TWaitCase {
  const char* Name;
  TOperation Operation;
  std::vector<uint8_t> States;  // empty: the service is not registered
  // Decides both whether the scripted manager accepts the request and whether the line after the
  // request reads "  1" or "  0".
  bool Accepts;
  // The state of each check, in order.
  std::vector<int> Checks;
};

// The lines an operation logs, without their tag.
std::vector<std::string> ExpectedLines(const TWaitCase& c) {
  // For StopOfARunningService this gives "StopService:...", "  1", "  checking status 3 attempt
  // 1", "  checking status 3 attempt 2", "  checking status 1 attempt 3", "StopService: Done".
  const std::string name = c.Operation == TOperation::Stop ? "StopService" : "StartService";
  std::vector<std::string> lines{name + ":...", c.Accepts ? "  1" : "  0"};
  for (size_t i = 0; i < c.Checks.size(); ++i)
    lines.push_back("  checking status " + std::to_string(c.Checks[i]) + " attempt " +
                    std::to_string(i + 1));
  lines.push_back(name + ": Done");
  return lines;
}

// Repeated(3, 21) is twenty-one 3s, the shape of the cases where the wait gives up.
std::vector<int> Repeated(int state, int times) {
  return std::vector<int>(static_cast<size_t>(times), state);
}

// Each parameter gets its own fake platform, real Linux file system and temporary folder, so no
// log lines or recorded calls carry over between cases.
class ServiceWaitTest : public ::testing::TestWithParam<TWaitCase> {
 protected:
  TFakePlatform FPlatform;
  TLinuxFileSystem FFiles;
  TTempFolder FFolder;

  void SetUp() override {
    // The log goes to a real file in the temporary program folder.
    Platform().Files = &FFiles;
    // ExePath is set before SessionLogBegin, since the log is to be written in the temporary
    // program folder.
    FPlatform.System.Facts.ExePath = FFolder.Path() + "svcupdate";
    SessionLogBegin();
  }
  // Closes the session begun in SetUp.
  void TearDown() override { SessionLogEnd(); }
};

TEST_P(ServiceWaitTest, LogsEachCheckAndPausesAfterEveryOne) {
  const TWaitCase& c = GetParam();
  // With no script the fake has no such service; the unknown-service cases then expect a single
  // check that logs state 0.
  if (!c.States.empty())
    FPlatform.ServiceControl.Script(Service, c.States, c.Accepts && c.Operation == TOperation::Stop,
                                    c.Accepts && c.Operation == TOperation::Start);
  // At each pause, the number of state checks made so far.
  std::vector<size_t> checksAtPause;
  // Counts the GetServiceState calls recorded at the moment of each pause, which shows whether the
  // pause came after a check, and requires every pause to be 500 ms.
  FPlatform.Clock.OnSleep = [&](unsigned ms) {
    EXPECT_EQ(ms, 500u);
    size_t checks = 0;
    for (const std::string& call : FPlatform.ServiceControl.Calls())
      checks += call.rfind("GetServiceState ", 0) == 0;
    checksAtPause.push_back(checks);
  };

  // Built only after the script and the sleep hook are in place, since the fakes are passed in
  // here.
  TWUServiceUpdater updater("dalwendockrelay3", Service, FPlatform.ServiceControl, FPlatform.Clock);
  if (c.Operation == TOperation::Stop)
    updater.StopService();
  else
    updater.StartService();

  // The tag holds this updater's class name and address, so the expected lines are built per run.
  const std::string tag = LogTag(updater);
  std::vector<std::string> expected;
  for (const std::string& line : ExpectedLines(c)) expected.push_back(tag + line);
  std::vector<std::string> log = ReadLogLines(LogFileName);
  ASSERT_GE(log.size(), 1u);
  // With the begin line dropped, the rest must match exactly: any extra updater line fails the
  // test.
  log.erase(log.begin());  // the session's begin line
  EXPECT_THAT(log, ElementsAreArray(expected));

  std::vector<size_t> expectedPauses;
  // For three checks this expects {1, 2, 3}: one pause after every check, the last one included.
  for (size_t i = 1; i <= c.Checks.size(); ++i) expectedPauses.push_back(i);
  EXPECT_EQ(checksAtPause, expectedPauses);
  // The request goes first, once, to the service named at creation.
  const std::vector<std::string>& calls = FPlatform.ServiceControl.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], std::string(c.Operation == TOperation::Stop ? "SendStopControl "
                                                                  : "StartServiceByName ") +
                          Service);
  // One request plus one GetServiceState per check, and no other call to the manager.
  EXPECT_EQ(calls.size(), c.Checks.size() + 1);
}

// Each case is named by its Name field. A script's last state keeps being returned, so {3} yields
// twenty-one 3s; state 0 ends a wait early, as {3, 0, 1} shows by logging only {3, 0}; and a start
// does not end on the state that ends a stop.
INSTANTIATE_TEST_SUITE_P(
    Updater, ServiceWaitTest,
    ::testing::Values(
        TWaitCase{"StopOfARunningService", TOperation::Stop, {3, 3, 1}, true, {3, 3, 1}},
        TWaitCase{"StopOfAStoppedServiceIsRefusedAndEndsAfterOneCheck",
                  TOperation::Stop,
                  {1},
                  false,
                  {1}},
        TWaitCase{"StopThatStaysPendingGivesUpAfter21Checks",
                  TOperation::Stop,
                  {3},
                  true,
                  Repeated(3, 21)},
        TWaitCase{"StopOfAServiceThatKeepsRunning", TOperation::Stop, {4}, true, Repeated(4, 21)},
        TWaitCase{"StopReachedOnTheLastCheck",
                  TOperation::Stop,
                  {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1},
                  true,
                  [] {
                    // Twenty pending checks and then the final state, so the stop is reached on
                    // the 21st check, the last one made.
                    std::vector<int> checks = Repeated(3, 20);
                    checks.push_back(1);
                    return checks;
                  }()},
        TWaitCase{"StopOfAnUnknownService", TOperation::Stop, {}, false, {0}},
        TWaitCase{"StateLostWhileStopping", TOperation::Stop, {3, 0, 1}, true, {3, 0}},
        TWaitCase{"StartOfAStoppedService", TOperation::Start, {2, 2, 4}, true, {2, 2, 4}},
        TWaitCase{"StartOfARunningServiceIsRefusedAndEndsAfterOneCheck",
                  TOperation::Start,
                  {4},
                  false,
                  {4}},
        TWaitCase{"StartThatStaysPendingGivesUpAfter21Checks",
                  TOperation::Start,
                  {2},
                  true,
                  Repeated(2, 21)},
        TWaitCase{"StartDoesNotEndOnStopped", TOperation::Start, {1, 1, 4}, true, {1, 1, 4}},
        TWaitCase{"StartOfAnUnknownService", TOperation::Start, {}, false, {0}}),
    [](const ::testing::TestParamInfo<TWaitCase>& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

// The id from which the archive name is formed; the last test expects "dalwendockrelay3.zip"
// beside the executable.
constexpr char AppId[] = "dalwendockrelay3";

// A program folder with an installed version and a staging folder to build packages in.
class UnpackTest : public ::testing::Test {
 protected:
  TFakePlatform FPlatform;
  TLinuxFileSystem FFiles;
  TTempFolder FProgram;
  TTempFolder FStage;
  // Created before SetUp sets ExePath; the tests call ArchiveFileName only afterwards, so it names
  // a file in FProgram.
  TWUServiceUpdater FUpdater{AppId, Service, FPlatform.ServiceControl, FPlatform.Clock};

  // The real files and the executable's location in FProgram make the archive and everything
  // unpacked land in that folder.
  void SetUp() override {
    Platform().Files = &FFiles;
    FPlatform.System.Facts.ExePath = FProgram.Path() + "svcupdate";
  }

  std::string Installed(const std::string& name) const { return FProgram.Path() + name; }
  std::string Staged(const std::string& name) const { return FStage.Path() + name; }
  // Parent folders come first because WriteWholeFile fails the test when the file cannot be
  // opened.
  void Stage(const std::string& name, const std::string& data) {
    fs::create_directories(fs::path(Staged(name)).parent_path());
    WriteWholeFile(Staged(name), data);
  }
  // Runs zip in the staging folder, adding to the package there.
  void Zip(const std::string& arguments) {
    // Running zip from inside the staging folder keeps the stored entry names relative, such as
    // bin/dockrelay.
    RunShell("cd " + FStage.Path() + " && zip -q " + arguments);
  }
  // Moves the finished package to the exact name the updater opens.
  void Deliver() { fs::rename(Staged("pkg.zip"), FUpdater.ArchiveFileName()); }

  // Only the top level is listed, which is enough to show that no bin or docs folder and no stray
  // file was created.
  std::set<std::string> ProgramFolderNames() const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(FProgram.Path()))
      names.insert(entry.path().filename().string());
    return names;
  }
};

// Paths inside the archive are dropped: bin/dockrelay installs as dockrelay and
// docs/notes/readme.txt as readme.txt, and the folder entries that -r adds create nothing.
TEST_F(UnpackTest, InstallsEveryEntryUnderItsBareNameWithItsTimeAndMode) {
  WriteWholeFile(Installed("dockrelay"), "old program");
  fs::permissions(Installed("dockrelay"), fs::perms(0644));
  Stage("bin/dockrelay", "new program");
  Stage("docs/notes/readme.txt", "read me");
  Stage("top.txt", "top");
  RunShell("chmod 755 " + Staged("bin/dockrelay"));
  RunShell("touch -d '2001-02-03 04:05:06' " + Staged("bin/dockrelay"));
  // -r stores the folders as entries of their own as well.
  Zip("-r -P 6382 pkg.zip bin docs top.txt");
  Deliver();

  // Only the unpacking runs here; the service is never touched.
  FUpdater.UnpackPackage();

  EXPECT_EQ(ProgramFolderNames(),
            (std::set<std::string>{"dalwendockrelay3.zip", "dockrelay", "readme.txt", "top.txt"}));
  EXPECT_EQ(ReadWholeFile(Installed("dockrelay")), "new program");
  EXPECT_EQ(ReadWholeFile(Installed("readme.txt")), "read me");
  EXPECT_EQ(ReadWholeFile(Installed("top.txt")), "top");
  // The mode stored with the entry replaces the installed file's 0644.
  EXPECT_EQ(fs::status(Installed("dockrelay")).permissions(), fs::perms(0755));
  // ZIP keeps local times to two seconds; 06 is even, so the time comes back exactly.
  EXPECT_EQ(fs::last_write_time(Installed("dockrelay")),
            fs::last_write_time(Staged("bin/dockrelay")));
  // The archive stays for the next run to replace.
  EXPECT_TRUE(fs::exists(FUpdater.ArchiveFileName()));
}

// The wrong-password entry, the corrupted entry and the file entry that clashes with a folder must
// all fail without harm, while good.txt from the same archive is still installed.
TEST_F(UnpackTest, AFailingEntryKeepsTheInstalledFileAndLeavesNoPartialFile) {
  WriteWholeFile(Installed("wrongpass.txt"), "old wrongpass");
  WriteWholeFile(Installed("damaged.txt"), "old damaged");
  fs::create_directories(Installed("logs"));
  WriteWholeFile(Installed("logs/svcupdate.olog"), "log");
  Stage("wrongpass.txt", "new wrongpass");
  Stage("good.txt", "new good");
  const std::string damaged(4096, 'D');
  Stage("damaged.txt", damaged);
  // A plain file named logs meets the existing logs folder; the folder and the log inside it must
  // survive.
  Stage("logs", "a file where the program folder has a folder");
  Zip("-P 9999 pkg.zip wrongpass.txt");
  Zip("-P 6382 pkg.zip good.txt logs");
  // Stored without compression and encryption, so its data can be found and spoilt: the
  // checksum no longer matches.
  Zip("-0 pkg.zip damaged.txt");
  std::string package = ReadWholeFile(Staged("pkg.zip"));
  // The 4096 'D's can be found only because -0 stored them raw and unencrypted; byte 2000 of that
  // run is overwritten next.
  const size_t data = package.find(damaged);
  ASSERT_NE(data, std::string::npos);
  package[data + 2000] = 'X';
  WriteWholeFile(Staged("pkg.zip"), package);
  Deliver();

  FUpdater.UnpackPackage();

  EXPECT_EQ(ReadWholeFile(Installed("wrongpass.txt")), "old wrongpass");
  EXPECT_EQ(ReadWholeFile(Installed("damaged.txt")), "old damaged");
  EXPECT_EQ(ReadWholeFile(Installed("good.txt")), "new good");
  EXPECT_TRUE(fs::is_directory(Installed("logs")));
  EXPECT_EQ(ReadWholeFile(Installed("logs/svcupdate.olog")), "log");
  // The exact set shows that no half-written or temporary file was left beside the installed ones.
  EXPECT_EQ(ProgramFolderNames(), (std::set<std::string>{"dalwendockrelay3.zip", "wrongpass.txt",
                                                         "damaged.txt", "good.txt", "logs"}));
}

// The installed name is a link to a file outside the program folder; unpacking must replace the
// link itself rather than write through it.
TEST_F(UnpackTest, AnInstalledLinkIsReplacedAndItsTargetLeftAlone) {
  TTempFolder elsewhere;
  WriteWholeFile(elsewhere.Path() + "outside.txt", "outside");
  fs::create_symlink(elsewhere.Path() + "outside.txt", Installed("linked.txt"));
  Stage("linked.txt", "inside");
  Zip("-P 6382 pkg.zip linked.txt");
  Deliver();

  FUpdater.UnpackPackage();

  EXPECT_EQ(ReadWholeFile(elsewhere.Path() + "outside.txt"), "outside");
  EXPECT_FALSE(fs::is_symlink(Installed("linked.txt")));
  EXPECT_EQ(ReadWholeFile(Installed("linked.txt")), "inside");
}

TEST_F(UnpackTest, AnArchiveThatCannotBeOpenedRaises) {
  struct TCase {
    const char* Name;
    const char* Content;  // nullptr: no archive at all
  };
  for (const TCase& c : {TCase{"missing", nullptr}, TCase{"not a ZIP archive", "<html>404</html>"},
                         TCase{"empty", ""}}) {
    SCOPED_TRACE(c.Name);
    // Each case starts with no archive; fs::remove just returns false when there is none, so the
    // missing case stays missing.
    fs::remove(FUpdater.ArchiveFileName());
    if (c.Content) WriteWholeFile(FUpdater.ArchiveFileName(), c.Content);
    EXPECT_THROW(FUpdater.UnpackPackage(), EServiceUpdaterError);
  }
}

// Each id is empty, a dot name, contains a separator, or is absolute; the updater must refuse all
// of them when it names the archive and also in Run.
TEST(ServiceUpdaterArchive, AnApplicationIdThatLeavesTheProgramFolderIsRefused) {
  TFakePlatform platform;
  platform.System.Facts.ExePath = "/opt/dockrelay/svcupdate";
  for (const char* id : {"", ".", "..", "../x", "a/b", "a\\b", "/etc/x"}) {
    SCOPED_TRACE(id);
    TWUServiceUpdater updater(id, Service, platform.ServiceControl, platform.Clock);
    EXPECT_THROW(updater.ArchiveFileName(), EServiceUpdaterError);
    EXPECT_THROW(updater.Run(), EServiceUpdaterError);
  }
  // No recorded calls: Run throws before it asks the manager for anything.
  EXPECT_TRUE(platform.ServiceControl.Calls().empty());
  TWUServiceUpdater updater(AppId, Service, platform.ServiceControl, platform.Clock);
  // A plain id names a file beside the executable: the folder of ExePath, then the id, then
  // ".zip".
  EXPECT_EQ(updater.ArchiveFileName(), "/opt/dockrelay/dalwendockrelay3.zip");
}

}  // namespace
