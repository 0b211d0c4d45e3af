/*
 * Drives the service through the fixture's fake platform and checks its scheduling and life cycle.
 * Each Pass is one loop step, and RunFor takes seconds and makes five passes per second, so job
 * periods become pass counts. Detection, flush and heartbeat are told apart by tray icon indices
 * and log lines. With no recorder plugged, detections are counted as icon-2 entries minus flushes,
 * because each flush restores icon 2 after showing 3. Further tests cover start failures, refusal
 * by a held folder, stop and shutdown, the execute loop, and the update check and its answers.
 * Tests that change write places rely on TearDown resetting them.
 */
#include "service/SvcMain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ServiceFixture.h"
#include "lib/OvLib.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

class SvcMainTest : public ServiceFixture {};

// Detection sets the tray to red or green (2/1) at every run; a flush shows yellow (3) and
// restores the state before it.
int Flushes(SvcMainTest& t) {
  // Every flush shows icon 3 once, so its count is the number of flushes.
  return t.TrayCount(3);
}

TEST_F(SvcMainTest, FirstPassRunsEveryJobThenEachKeepsItsPeriod) {
  ConfigureOutbox();
  ASSERT_TRUE(Start());
  Pass();
  // Blue from the creation of the service, before its first detection.
  EXPECT_THAT(P.Desktop.TrayIcons(), ElementsAre(0, 2, 3, 2));
  EXPECT_EQ(LogCount("Generating heartbeat..."), 1);

  // Two hours of passes: detection every 2 min, flush every 20, heartbeat every 25.
  RunFor(2 * 3600 - 0.2);
  EXPECT_EQ(Flushes(*this), 6);
  EXPECT_EQ(TrayCount(2) - Flushes(*this), 60);
  EXPECT_EQ(LogCount("Generating heartbeat..."), 5);
  EXPECT_TRUE(P.Files.FileExists(std::string(Outbox) + "dalwendockrelay3_pc_WS01.hbeat"));
}

TEST_F(SvcMainTest, DeviceChangeBringsDetectionForwardAndRepeatedChangesPostponeIt) {
  ConfigureOutbox();
  ASSERT_TRUE(Start());
  Pass();
  RunFor(10);
  const int detections = TrayCount(2) - Flushes(*this);

  Service->computerInfoDeviceChange();
  // 4.6 s is 23 passes and 0.6 s is 3 more; the detection falls between them, 26 passes or 5.2 s
  // after the change.
  RunFor(4.6);
  EXPECT_EQ(TrayCount(2) - Flushes(*this), detections) << "not before about 5 s";
  RunFor(0.6);
  EXPECT_EQ(TrayCount(2) - Flushes(*this), detections + 1);

  // Changes 3 s apart keep moving the detection: it runs once, about 5 s after the last.
  Service->computerInfoDeviceChange();
  RunFor(3);
  Service->computerInfoDeviceChange();
  RunFor(3);
  Service->computerInfoDeviceChange();
  // The last change comes 6 s after the first; 4.6 s after it nothing has run, and by 5.2 s
  // exactly one detection has.
  RunFor(4.6);
  EXPECT_EQ(TrayCount(2) - Flushes(*this), detections + 1);
  RunFor(0.6);
  EXPECT_EQ(TrayCount(2) - Flushes(*this), detections + 2);
}

TEST_F(SvcMainTest, ClockSetBackCountsAsDueInsteadOfStallingTheJobs) {
  ConfigureOutbox();
  ASSERT_TRUE(Start());
  Pass();
  // Moving the clock back an hour makes the last run times lie in the future. The next pass treats
  // them as due rather than waiting an hour.
  P.Clock.SetNow(P.Clock.Now() - OneHour);
  Pass();
  EXPECT_EQ(Flushes(*this), 2);
  EXPECT_EQ(LogCount("Generating heartbeat..."), 2);
  Pass();
  // The rerun reset each job's last run to the new clock, so a third pass runs nothing.
  EXPECT_EQ(Flushes(*this), 2) << "after running once, each job waits its period again";
}

struct TStartFailure {
  const char* Name;
  // Set up before Start so the fault is in place when the service first reads or probes its
  // folders.
  std::function<void(ServiceFixture&)> Arrange;
  std::string EventPrefix;
};

void PrintTo(const TStartFailure& failure, std::ostream* out) {
  *out << failure.Name;
}

class StartFailureTest : public ServiceFixture,
                         public ::testing::WithParamInterface<TStartFailure> {};

TEST_P(StartFailureTest, ReportedInLogEventLogAndErrorReport) {
  // The fault is arranged on this fixture before Start, so the service meets it during start-up.
  GetParam().Arrange(*this);
  EXPECT_FALSE(Start());
  const auto entries = P.EventLog.Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().Type, TEventType::Error);
  EXPECT_THAT(entries.back().Text, StartsWith(GetParam().EventPrefix));
  EXPECT_THAT(Log(), HasSubstr("--- EXCEPTION ---\r\nAn error ocurred in: ServiceStart\r\n"));
  TStringList reports;
  // Exactly one error report file in the program folder's logs folder, one per failed start.
  ListFolderFiles(Folder + NativePath("logs/*.overror"), reports);
  EXPECT_EQ(reports.Count(), 1);
  // Only the creation icon 0: the service failed before any detection or flush.
  EXPECT_THAT(P.Desktop.TrayIcons(), ElementsAre(0)) << "the icon shows all the same";
}

INSTANTIATE_TEST_SUITE_P(
    Causes, StartFailureTest,
    ::testing::Values(
        TStartFailure{
            "NoSignatureFile",
            [](ServiceFixture& t) { t.P.Files.DeleteFile(t.Folder + "recorders.sign"); },
            NativePath("ServiceStart: ERROR EAssertionFailed: TRecorderDetect - signature file "
                       "/opt/dockrelay/recorders.sign does not exist")},
        TStartFailure{"UnwritableQueue",
                      [](ServiceFixture& t) {
                        t.WriteConfig("<localqueue>" + NativePath("/ro/queue") + "</localqueue>");
                        // The queue is probed by writing this .tmp file into it; failing that
                        // write makes the folder unusable.
                        t.P.Files.FailOn("/ro/queue/filemover_pc_WS01.tmp", TFakeFsOp::Write);
                      },
                      NativePath("ServiceStart: ERROR EFileMoverError: Invalid or forbidden "
                                 "access to \"DockRelay::LOCALQUEUE\" folder (/ro/queue/)")},
        TStartFailure{"UnwritableOutbox",
                      [](ServiceFixture& t) {
                        t.WriteConfig("<uploaderoutbox>" + NativePath("/ro/out") +
                                      "</uploaderoutbox>");
                        // The outbox fails when its folders are created, not on a file write.
                        t.P.Files.FailOn("/ro/out", TFakeFsOp::ForceDirectories);
                      },
                      NativePath("ServiceStart: ERROR EFileMoverError: Invalid or forbidden "
                                 "access to \"DockRelay::UPLOADEROUTBOX\" folder (/ro/out/)")},
        TStartFailure{"MalformedConfig",
                      [](ServiceFixture& t) {
                        // Truncated XML: the event text begins with the config path, and the
                        // parser's own detail follows.
                        t.P.Files.WriteFile(t.Folder + "dockrelay.config", "<settings><a>");
                      },
                      NativePath("ServiceStart: ERROR EDalwenConfigException: Error loading config "
                                 "file /opt/dockrelay/dockrelay.config: ")}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SvcMainTest, WithoutOutboxItStartsWarnsAndPicksUpAnOutboxConfiguredLater) {
  ASSERT_TRUE(Start());
  // Without an outbox the queue falls back to the program folder's localqueue.
  EXPECT_EQ(Service->LocalQueue(), Queue);
  EXPECT_EQ(LogCount("WARNING: UploaderOutbox IS UNDEFINED"), 1);
  EXPECT_EQ(P.EventLog.Entries().back(),
            (TEventLogEntry{TEventType::Warning, "ERRO: UPLOADEROUTBOX PATH IS NOT DEFINED"}));
  P.Files.WriteFile(std::string(Queue) + "REC1.DSS", "audio");

  Pass();
  // One warning at start and two from the first pass's flush; the queued file stays put.
  EXPECT_EQ(LogCount("WARNING: UploaderOutbox IS UNDEFINED"), 3) << "twice per flush";
  EXPECT_EQ(P.EventLog.Entries().size(), 3u);
  EXPECT_EQ(LogCount("Generating heartbeat..."), 0) << "no heartbeat outside an outbox";
  EXPECT_TRUE(P.Files.FileExists(std::string(Queue) + "REC1.DSS"));

  ConfigureOutbox();
  // 20 min and 1 s is 6005 passes, enough to reach the next flush. That flush reads the config
  // again and moves the queued file to the new outbox.
  RunFor(20 * 60 + 1);
  EXPECT_EQ(Service->UploaderOutbox(), Outbox);
  EXPECT_TRUE(P.Files.FileExists(std::string(Outbox) + "REC1.DSS"));
  EXPECT_FALSE(P.Files.FileExists(std::string(Queue) + "REC1.DSS"));
}

TEST_F(SvcMainTest, UnusableOutboxFailsEachFlushOnceAndKeepsTheQueue) {
  ConfigureOutbox();
  ASSERT_TRUE(Start());
  P.Files.WriteFile(std::string(Queue) + "REC1.DSS", "audio");
  // Writing the outbox probe file fails, so the flush cannot use the outbox.
  P.Files.FailOn(std::string(Outbox) + "filemover_pc_WS01.tmp", TFakeFsOp::Write);
  Pass();
  // 60.2 s is far below the 20-min flush period, so only the first pass's flush runs. This makes
  // exactly one error event the expected count.
  RunFor(60);
  std::vector<std::string> errors;
  for (const auto& entry : P.EventLog.Entries())
    if (entry.Type == TEventType::Error) errors.push_back(entry.Text);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], StartsWith("FinalSend: ERROR EFileMoverError: Invalid or forbidden "
                                    "access to \"DockRelay::UPLOADEROUTBOX\" folder"));
  EXPECT_EQ(P.Desktop.TrayIcons().back(), 2) << "tray state restored after the failure";
  EXPECT_TRUE(P.Files.FileExists(std::string(Queue) + "REC1.DSS"));
}

TEST_F(SvcMainTest, StopAndShutdownLogTheirLines) {
  ASSERT_TRUE(Start());
  bool stopped = false;
  Service->ServiceStop(stopped);
  EXPECT_TRUE(stopped);
  // Stopping releases the detector, so Detector() returns null.
  EXPECT_EQ(Service->Detector(), nullptr);
  Service->ServiceShutdown();
  EXPECT_THAT(Log(), HasSubstr("] Stopping service...\r\n"));
  EXPECT_THAT(Log(), HasSubstr("] Stopping service OK\r\n"));
  EXPECT_THAT(Log(), HasSubstr("] Shutdown...\r\n"));
  EXPECT_THAT(Log(), HasSubstr("] Shutdown OK\r\n"));
}

TEST_F(SvcMainTest, StartClaimsTheProgramFolder) {
  ConfigureOutbox();
  ASSERT_TRUE(Start());
  EXPECT_THAT(P.ServiceHost.Claimed(), ElementsAre(Folder));
}

// Every user runs an installed program: each one's service holds that user's folders, so a second
// user is not refused, and a second service of one user is.
TEST_F(SvcMainTest, InstalledStartClaimsTheUsersFoldersInsteadOfTheProgramFolder) {
  const std::string userLogs = NativePath("/home/ana/.local/state/dockrelay/logs/");
  // Installed write places send logs and queue to the user's folders, so the claim moves from the
  // program folder to the logs folder.
  SetWritePlaces(TWritePlaces{.BesideProgram = false,
                              .Logs = userLogs,
                              .DefaultQueue = NativePath("/home/ana/q"),
                              .DrivesFolders = {}});
  // The program folder is held by another process, and the start still succeeds because it is not
  // claimed.
  P.ServiceHost.HoldElsewhere(Folder);
  ASSERT_TRUE(Start());
  EXPECT_THAT(P.ServiceHost.Claimed(), ElementsAre(userLogs));

  // The first start's uploader works on the process's platform, which the second one replaces.
  WaitForErrorUploader();
  Service.reset();
  TFakePlatform second;
  second.System.Facts.ExePath = P.System.Facts.ExePath;
  // The second platform sees the user's logs folder held, so its start is refused with a single
  // event entry.
  second.ServiceHost.HoldElsewhere(userLogs);
  TQuillonDockRelay refused(second.Seams());
  bool started = true;
  refused.ServiceStart(started);
  EXPECT_FALSE(started);
  const auto entries = second.EventLog.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Text, "ServiceStart: DockRelay runs already for this user on the folder " +
                                 userLogs + "; not started");
}

// Another process runs on the folder: this one touches neither its queue, its outbox nor its
// error reports, and says why in one line.
TEST_F(SvcMainTest, SecondProcessOnTheProgramFolderDoesNotStart) {
  ConfigureOutbox();
  P.ServiceHost.HoldElsewhere(Folder);
  Service = std::make_unique<TQuillonDockRelay>(P.Seams());
  char program[] = "dockrelay";
  char* argv[] = {program, nullptr};
  // Run returns 1 when ServiceStart refuses; the checks below show the refusal comes before any
  // folder is created or claimed.
  EXPECT_EQ(P.ServiceHost.Run(*Service, 1, argv), 1);

  const std::string refusal =
      "DockRelay runs already on the program folder " + Folder + "; not started";
  EXPECT_EQ(LogCount(refusal), 1);
  EXPECT_EQ(LogCount("Starting service"), 0);
  const auto entries = P.EventLog.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Type, TEventType::Error);
  EXPECT_EQ(entries[0].Text, "ServiceStart: " + refusal);
  EXPECT_FALSE(P.Files.DirectoryExists(Queue));
  EXPECT_FALSE(P.Files.DirectoryExists(Outbox));
  TStringList reports;
  ListFolderFiles(Folder + NativePath("logs/*.overror"), reports);
  EXPECT_EQ(reports.Count(), 0);
  EXPECT_TRUE(P.ServiceHost.Claimed().empty());
  EXPECT_THAT(P.Desktop.TrayIcons(), ElementsAre(0));
}

TEST_F(SvcMainTest, ExecuteLoopsUntilTheHostDeliversAStop) {
  ASSERT_TRUE(Start());
  P.ServiceHost.Attach(*Service);
  int passes = 0;
  // Each loop iteration sleeps once through the fake clock; the third sleep asks the host to stop,
  // so the loop ends after three request checks.
  P.Clock.OnSleep = [&](unsigned) {
    if (++passes == 3) P.ServiceHost.RequestStop();
  };
  Service->ServiceExecute();
  EXPECT_TRUE(P.ServiceHost.Terminated());
  EXPECT_EQ(P.ServiceHost.ProcessRequestsCalls(), 3);
  EXPECT_THAT(Log(), HasSubstr("] Stopping service OK\r\n"));
}

}  // namespace

namespace {

TEST_F(SvcMainTest, FirstUpdateCheckFollowsThreeMinutesAfterCreationThenHourly) {
  ASSERT_TRUE(Start());
  // 179 s is 895 passes with no check yet; 1.2 s more (6 passes) reaches 180.2 s and the first
  // check.
  RunFor(3 * 60 - 1);
  EXPECT_EQ(LogCount("] Checking for new versions"), 0);
  RunFor(1.2);
  EXPECT_EQ(LogCount("] Checking for new versions"), 1);
  // The check runs on its own thread and posts its answer to the main thread; joining then
  // draining delivers it. With no server scripted, the answer is UNKNOWN.
  JoinUpdateChecks();
  P.ServiceHost.DrainMainThread();
  EXPECT_THAT(Log(), HasSubstr("] Newest version is UNKNOWN\r\n"));
  // 3600 s is 18000 passes, which falls just short of the hourly period after the first check; one
  // more second brings the second check.
  RunFor(3600);
  EXPECT_EQ(LogCount("] Checking for new versions"), 1);
  RunFor(1);
  EXPECT_EQ(LogCount("] Checking for new versions"), 2);
}

struct TAnswerCase {
  const char* Answer;
  bool HandsOver;
};

void PrintTo(const TAnswerCase& answer, std::ostream* out) {
  *out << '"' << answer.Answer << '"';
}

class UpdateAnswerTest : public ServiceFixture,
                         public ::testing::WithParamInterface<TAnswerCase> {};

TEST_P(UpdateAnswerTest, OnlyAnotherVersionStartsTheUpdater) {
  ASSERT_TRUE(Start());
  // The answer is handed in directly, as if a check thread had delivered it, without any HTTP
  // request.
  Service->UpdateCheckDone(GetParam().Answer);
  EXPECT_THAT(Log(), HasSubstr(std::string("] Newest version is ") + GetParam().Answer + "\r\n"));
  if (!GetParam().HandsOver) {
    EXPECT_TRUE(P.Launcher.Launches().empty());
    EXPECT_THAT(Log(), ::testing::Not(HasSubstr("upgrading from")));
    return;
  }
  EXPECT_THAT(Log(), HasSubstr(std::string("\r\nupgrading from 3.0.29.0 to ") + GetParam().Answer +
                               "\r\n"));
  EXPECT_THAT(P.Launcher.Launches(),
              ElementsAre(TFakeLaunch{Folder + "svcupdate", "dalwendockrelay3 QuillonDockRelay"}));
  EXPECT_THAT(Log(), HasSubstr("] calling updater...\r\n"));
  EXPECT_THAT(Log(), HasSubstr("] " + Folder + "svcupdate executed.\r\n"));
}

// An installed package: its folder is not written, its queue is the user's, and a newer version
// is left to the package manager instead of an updater that would fail at every check.
TEST_F(SvcMainTest, InstalledPackageQueuesInTheUsersFolderAndLeavesUpdatesToThePackageManager) {
  const std::string userQueue = NativePath("/home/ana/.local/share/dockrelay/localqueue/");
  // Installed write places put the queue under the user's folder; the program folder's localqueue
  // is never created.
  SetWritePlaces(
      TWritePlaces{.BesideProgram = false,
                   .Logs = NativePath("/home/ana/.local/state/dockrelay/logs/"),
                   .DefaultQueue = NativePath("/home/ana/.local/share/dockrelay/localqueue"),
                   .DrivesFolders = {}});
  ASSERT_TRUE(Start());
  EXPECT_EQ(Service->LocalQueue(), userQueue);
  EXPECT_TRUE(P.Files.DirectoryExists(userQueue));
  EXPECT_FALSE(P.Files.DirectoryExists(Queue));

  // Each newer answer logs the package-manager line instead of launching the updater, so it
  // appears twice.
  for (const char* answer : {"3.0.30.0", "3.0.31.0"}) Service->UpdateCheckDone(answer);
  EXPECT_THAT(Log(), HasSubstr("] Newest version is 3.0.31.0\r\n"));
  EXPECT_EQ(LogCount("] Updates of this installation come from the package manager\r\n"), 2);
  EXPECT_THAT(Log(), ::testing::Not(HasSubstr("upgrading from")));
  EXPECT_TRUE(P.Launcher.Launches().empty());
}

INSTANTIATE_TEST_SUITE_P(Answers, UpdateAnswerTest,
                         ::testing::Values(TAnswerCase{"3.0.29.0", false},
                                           TAnswerCase{"BLOCKED", false},
                                           TAnswerCase{"UNKNOWN", false}, TAnswerCase{"", false},
                                           TAnswerCase{"3.0.30.0", true},
                                           TAnswerCase{"3.0.28.0", true},
                                           TAnswerCase{"3.0.29.0b", true}));

}  // namespace
