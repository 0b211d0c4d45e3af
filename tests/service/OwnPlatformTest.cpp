// The service works only through the platform it is given. While the process's accessor holds a
// second platform, a recorder's whole road and an update happen on the first; the second keeps
// only what belongs to the process: the session log and the site configuration.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "ServiceFixture.h"
#include "lib/OvLib.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::UnorderedElementsAre;

namespace {

class OwnPlatformTest : public ServiceFixture {
 public:
  // Constructed after P, so it is the one the process's accessor holds.
  TFakePlatform Process;
  const std::string ProcessConfig = NativePath("/srv/process/host.config");
  const std::string Root = NativePath("/media/rec1/");

  void SetUp() override {
    Process.System.Facts.ExePath = NativePath("/srv/process/host");
    Process.System.Facts.ComputerName = "ELSEWHERE";
    Process.Clock.SetNow(EncodeDateTime(2031, 5, 6, 7, 0, 0));
    // Its GUIDs run ahead of the given platform's, so an id made from it shows.
    Process.System.NewGuid();
    ServiceFixture::SetUp();
    Process.Files.WriteFile(ProcessConfig,
                            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<settings>"
                            "<uploaderoutbox>" +
                                Outbox + "</uploaderoutbox></settings>\r\n");
  }
};

TEST_F(OwnPlatformTest, RecorderReadFlushAndUpdateHappenOnTheGivenPlatformOnly) {
  P.Http.Script({THttpResponse{true, 200, "version=3.0.30.0\r\n", ""}});
  ASSERT_TRUE(Start());
  Pass();
  PlugRecorder('E', Root, {{"VOICE/REC1.DSS", "one"}});
  Service->computerInfoDeviceChange();
  RunFor(3 * 60 + 1);  // detection, read and flush; then the first update check
  JoinUpdateChecks();
  EXPECT_EQ(Process.ServiceHost.DrainMainThread(), 0);
  EXPECT_EQ(P.ServiceHost.DrainMainThread(), 1);

  // The given platform: recorder, queue, outbox, desktop, update server and launcher.
  EXPECT_FALSE(P.Files.FileExists(Root + NativePath("VOICE/REC1.DSS")));
  const std::string id = P.Files.ReadFile(Root + "TELVARAID.DAT");
  EXPECT_TRUE(std::regex_match(id, std::regex(R"(18895-0900\d\d-0{8}-0000-4000-8000-0{11}1\r\n)")))
      << id;
  EXPECT_THAT(Names(Queue), ElementsAre());
  EXPECT_THAT(Names(Outbox),
              UnorderedElementsAre("REC1.DSS", "REC1.DSS.meta", "dalwendockrelay3_pc_WS01.hbeat"));
  EXPECT_THAT(P.Files.ReadFile(Outbox + "REC1.DSS.meta"),
              HasSubstr("<recorderpc>WS01/ACME/CORP</recorderpc>"));
  ASSERT_EQ(P.Desktop.Alerts().size(), 2u);
  EXPECT_EQ(P.Desktop.Alerts()[1].Header, "O gravador pronto");
  EXPECT_THAT(P.Desktop.TrayIcons(), IsSupersetOf({0, 1, 3}));
  ASSERT_EQ(P.Http.Requests().size(), 1u);
  EXPECT_THAT(P.Http.Requests()[0].Url, HasSubstr("&cname=WS01&"));
  EXPECT_THAT(P.Launcher.Launches(),
              ElementsAre(TFakeLaunch{Folder + "svcupdate", "dalwendockrelay3 QuillonDockRelay"}));

  // The process's platform: its configuration and the session log of all that, nothing more.
  TStringList processFiles;
  ListFolderFiles(Process.Files, NativePath("/*.*"), processFiles);
  EXPECT_THAT(processFiles.Lines, UnorderedElementsAre(ProcessConfig, LogFileName));
  const std::string log = Process.Files.ReadFile(LogFileName);
  EXPECT_THAT(log, HasSubstr("] Received: " + Queue + "REC1.DSS\r\n"));
  EXPECT_THAT(log, HasSubstr("] calling updater...\r\n"));
  EXPECT_TRUE(Process.Desktop.Alerts().empty());
  EXPECT_TRUE(Process.Desktop.TrayIcons().empty());
  EXPECT_TRUE(Process.Http.Requests().empty());
  EXPECT_TRUE(Process.Launcher.Launches().empty());
  EXPECT_TRUE(Process.EventLog.Entries().empty());
  EXPECT_TRUE(P.EventLog.Entries().empty());
}

TEST_F(ServiceFixture, APlatformWithoutASeamTheServiceUsesIsRefused) {
  const std::function<void(TPlatform&)> removals[] = {
      [](TPlatform& p) { p.Clock = nullptr; },       [](TPlatform& p) { p.Files = nullptr; },
      [](TPlatform& p) { p.Drives = nullptr; },      [](TPlatform& p) { p.EventLog = nullptr; },
      [](TPlatform& p) { p.ServiceHost = nullptr; }, [](TPlatform& p) { p.Desktop = nullptr; },
      [](TPlatform& p) { p.System = nullptr; },      [](TPlatform& p) { p.Launcher = nullptr; },
  };
  for (const auto& remove : removals) {
    TPlatform seams = P.Seams();
    remove(seams);
    EXPECT_THROW(TQuillonDockRelay{seams}, Exception);
  }
  // The HTTP client and the registry are not among them.
  TPlatform seams = P.Seams();
  seams.Http = nullptr;
  seams.Registry = nullptr;
  EXPECT_NO_THROW(TQuillonDockRelay{seams});
}

}  // namespace
