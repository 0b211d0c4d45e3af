// The updater's stop and start waits against a scripted service manager and a fake clock, and the
// application ids it refuses.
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

#include "NativeBackend.h"
#include "lib/OvLog.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/NativePath.h"
#include "tests/support/UpdateTestSupport.h"

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

namespace {

// Used both as the name in the fake manager's script and as the service the updater addresses.
constexpr char Service[] = "QuillonDockRelay";

enum class TOperation { Stop, Start };

// States feeds the fake manager; Checks lists the states the updater must log, which can be fewer
// when a wait ends early.
struct TWaitCase {
  const char* Name;
  TOperation Operation;
  std::vector<uint8_t> States;  // empty: the service is not registered
  bool Accepts;
  // The state of each check, in order.
  std::vector<int> Checks;
};

// gtest prints a parameter through this in failure messages, so only the case's name appears.
void PrintTo(const TWaitCase& c, std::ostream* out) {
  *out << c.Name;
}

// The lines an operation logs, without their tag.
std::vector<std::string> ExpectedLines(const TWaitCase& c) {
  // The request line, the accepted flag as "  1" or "  0", one line per check numbered from 1,
  // then the closing "Done".
  const std::string name = c.Operation == TOperation::Stop ? "StopService" : "StartService";
  std::vector<std::string> lines{name + ":...", c.Accepts ? "  1" : "  0"};
  for (size_t i = 0; i < c.Checks.size(); ++i)
    lines.push_back("  checking status " + std::to_string(c.Checks[i]) + " attempt " +
                    std::to_string(i + 1));
  lines.push_back(name + ": Done");
  return lines;
}

// Gives the 21-check lists of the cases that give up.
std::vector<int> Repeated(int state, int times) {
  return std::vector<int>(static_cast<size_t>(times), state);
}

// TNativeFileSystem is this build platform's real backend, so the log is a real file on Linux and
// Windows alike.
class ServiceWaitTest : public ::testing::TestWithParam<TWaitCase> {
 protected:
  TFakePlatform FPlatform;
  TNativeFileSystem FFiles;
  TTempFolder FFolder;

  void SetUp() override {
    // The log goes to a real file in the temporary program folder.
    Platform().Files = &FFiles;
    // The executable's location decides where the session's log lands, so it is set before the
    // session begins.
    FPlatform.System.Facts.ExePath = FFolder.Path() + "svcupdate";
    SessionLogBegin();
  }
  void TearDown() override { SessionLogEnd(); }
};

TEST_P(ServiceWaitTest, LogsEachCheckAndPausesAfterEveryOne) {
  const TWaitCase& c = GetParam();
  if (!c.States.empty())
    FPlatform.ServiceControl.Script(Service, c.States, c.Accepts && c.Operation == TOperation::Stop,
                                    c.Accepts && c.Operation == TOperation::Start);
  // At each pause, the number of state checks made so far.
  std::vector<size_t> checksAtPause;
  // Each pause must be 500 ms and is tagged with how many GetServiceState calls have happened,
  // proving that it follows a check.
  FPlatform.Clock.OnSleep = [&](unsigned ms) {
    EXPECT_EQ(ms, 500u);
    size_t checks = 0;
    for (const std::string& call : FPlatform.ServiceControl.Calls())
      checks += call.rfind("GetServiceState ", 0) == 0;
    checksAtPause.push_back(checks);
  };

  // Seams hands the updater the fake platform's parts in one bundle.
  TWUServiceUpdater updater("dalwendockrelay3", Service, FPlatform.Seams());
  if (c.Operation == TOperation::Stop)
    updater.StopService();
  else
    updater.StartService();

  const std::string tag = LogTag(updater);
  std::vector<std::string> expected;
  for (const std::string& line : ExpectedLines(c)) expected.push_back(tag + line);
  std::vector<std::string> log = ReadLogLines(LogFileName);
  ASSERT_GE(log.size(), 1u);
  // The session's own first line is not the updater's.
  log.erase(log.begin());  // the session's begin line
  EXPECT_THAT(log, ElementsAreArray(expected));

  std::vector<size_t> expectedPauses;
  // Checks {3, 3, 1} expect pauses after 1, 2 and 3 checks.
  for (size_t i = 1; i <= c.Checks.size(); ++i) expectedPauses.push_back(i);
  EXPECT_EQ(checksAtPause, expectedPauses);
  // The request goes first, once, to the service named at creation.
  const std::vector<std::string>& calls = FPlatform.ServiceControl.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], std::string(c.Operation == TOperation::Stop ? "SendStopControl "
                                                                  : "StartServiceByName ") +
                          Service);
  // Exactly one request and one state query per check, nothing more.
  EXPECT_EQ(calls.size(), c.Checks.size() + 1);
}

// Unknown services expect one check with state 0, and a state of 0 mid-wait ends it, as
// StateLostWhileStopping logs {3, 0}.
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
                    // The 21st and last check is the first to show the stop reached.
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

constexpr char AppId[] = "dalwendockrelay3";

TEST(ServiceUpdaterArchive, AnApplicationIdThatLeavesTheProgramFolderIsRefused) {
  TFakePlatform platform;
  // NativePath puts the path into the form of the build platform, so the expectation holds on
  // Linux and Windows.
  platform.System.Facts.ExePath = NativePath("/opt/dockrelay/svcupdate");
  // Empty, dot, separator and absolute ids all have to be refused, both when naming the archive
  // and in Run.
  for (const char* id : {"", ".", "..", "../x", "a/b", "a\\b", "/etc/x"}) {
    SCOPED_TRACE(id);
    TWUServiceUpdater updater(id, Service, platform.Seams());
    EXPECT_THROW(updater.ArchiveFileName(), EServiceUpdaterError);
    EXPECT_THROW(updater.Run(), EServiceUpdaterError);
  }
  // Run refused every id before it made any call to the service manager.
  EXPECT_TRUE(platform.ServiceControl.Calls().empty());
  TWUServiceUpdater updater(AppId, Service, platform.Seams());
  // An acceptable id gives the archive beside the executable.
  EXPECT_EQ(updater.ArchiveFileName(), NativePath("/opt/dockrelay/dalwendockrelay3.zip"));
}

}  // namespace
