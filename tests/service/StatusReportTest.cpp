/*
 * Builds the status report from a fake platform's seams and checks its text. One test drives the
 * service-state line through a scripted service manager and checks that a single state query is
 * the only call made. The other sets write places for an installed program, puts a queue and a log
 * in the user's folders, and checks the queue count and the log tail. Write places are
 * process-wide, so the test resets them right after building the report.
 */
#include "service/StatusReport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/WritePlaces.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/NativePath.h"

using ::testing::HasSubstr;

namespace {

// The report asks the service manager, through its seam, and only asks: nothing is started or
// stopped.
TEST(StatusReportTest, ServiceStateComesFromTheServiceManagerWhichIsOnlyAsked) {
  // Each case pairs the states scripted for the service with the one line the report must contain.
  const struct {
    std::vector<uint8_t> States;
    const char* Line;
  } cases[] = {
      {{},
       "Service QuillonDockRelay: unknown (not installed, or the service manager cannot be "
       "asked)\n"},
      {{ServiceRunning}, "Service QuillonDockRelay: running\n"},
      {{ServiceStopped}, "Service QuillonDockRelay: stopped\n"},
      {{ServiceStartPending}, "Service QuillonDockRelay: starting\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    TFakePlatform p;
    // An empty state list leaves the service unscripted, which the report prints as unknown.
    if (!c.States.empty()) p.ServiceControl.Script("QuillonDockRelay", c.States);
    const std::string report = StatusReport(p.Seams(), "3.0.29.0");
    EXPECT_THAT(report, HasSubstr(c.Line));
    // Exactly one query per report and no start or stop call, whatever the state.
    EXPECT_EQ(p.ServiceControl.Calls(),
              std::vector<std::string>{"GetServiceState QuillonDockRelay"});
  }
}

// An installed program: the queue and the log are the user's; the log's last ten lines show.
TEST(StatusReportTest, InstalledProgramReportsTheUsersQueueAndLog) {
  TFakePlatform p;
  const std::string queue = NativePath("/home/ana/.local/share/dockrelay/localqueue/");
  const std::string logs = NativePath("/home/ana/.local/state/dockrelay/logs/");
  // DefaultQueue is given without its trailing separator, yet the report line expects the queue
  // with one. This shows the report adds it.
  SetWritePlaces(TWritePlaces{.BesideProgram = false,
                              .Logs = logs,
                              .DefaultQueue = queue.substr(0, queue.size() - 1),
                              .DrivesFolders = {}});
  std::string log;
  for (int i = 1; i <= 11; ++i) log += "line " + std::to_string(i) + "\r\n";
  // Three files sit in the queue, but only A.DSS and sub/B.WAV are recordings. The .meta is not
  // counted, while a file in a subfolder is, which gives the "2 recording(s)" below.
  p.Files.DefineContents({{queue + "A.DSS", "a"},
                          {queue + "A.DSS.meta", "m"},
                          {queue + NativePath("sub/B.WAV"), "b"},
                          {logs + "dockrelay.olog", log}});
  const std::string report = StatusReport(p.Seams(), "3.0.29.0");
  SetWritePlaces(std::nullopt);

  // The folder counts recursively and skips .meta files: 3 files give 2 recordings.
  EXPECT_THAT(report, HasSubstr("Local queue: " + queue + " (2 recording(s) waiting)\n"));
  EXPECT_THAT(report, HasSubstr("(installed: logs and queue in the user's folders)"));
  EXPECT_THAT(report, HasSubstr("Log: " + logs + "dockrelay.olog, last lines:\n  line 2\n"));
  EXPECT_THAT(report, ::testing::EndsWith("  line 10\n  line 11\n"));
  EXPECT_THAT(report, ::testing::Not(HasSubstr("line 1\n")));
}

}  // namespace
