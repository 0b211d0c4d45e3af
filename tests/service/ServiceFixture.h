#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "errorreport/OvErrorUploader.h"
#include "lib/OvBuildInfo.h"
#include "lib/OvLog.h"
#include "lib/OvWebUpdate.h"
#include "platform/WritePlaces.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/NativePath.h"
#include "service/SvcMain.h"
#include "service/globalUtils.h"

// A service in the program folder /opt/dockrelay/ of a fake platform, with a signature file that
// knows one model ("Pocket Memo": any capacity, a VOICE folder) and a session log without
// timestamps. No update server answers unless a test scripts one.
class ServiceFixture : public ::testing::Test {
 public:
  inline static const std::string Folder = NativePath("/opt/dockrelay/");
  inline static const std::string Outbox = NativePath("/srv/outbox/");
  inline static const std::string Queue = NativePath("/opt/dockrelay/localqueue/");

  TFakePlatform P;
  std::unique_ptr<TQuillonDockRelay> Service;

  void SetUp() override {
    P.System.Facts.ExePath = std::string(Folder) + "dockrelay";
    P.Files.DefineContents(
        {{std::string(Folder) + "recorders.sign", "\"Pocket Memo\",ANY,VOICE\r\n"}});
    SessionLogBegin();
    BuildInfoStartUp();
    AppInfo.AppId = "dalwendockrelay3";
  }

  void TearDown() override {
    WaitForErrorUploader();
    JoinUpdateChecks();
    P.ServiceHost.DrainMainThread();
    Service.reset();
    SiteConfig.reset();
    BuildInfoShutDown();
    SessionLogEnd();
    SetWritePlaces(std::nullopt);
  }

  void WriteConfig(const std::string& settings) {
    P.Files.WriteFile(
        std::string(Folder) + "dockrelay.config",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<settings>" + settings + "</settings>\r\n");
  }
  void ConfigureOutbox() {
    WriteConfig(std::string("<uploaderoutbox>") + Outbox + "</uploaderoutbox>");
  }

  bool Start() {
    Service = std::make_unique<TQuillonDockRelay>(P.Seams());
    bool started = false;
    Service->ServiceStart(started);
    return started;
  }

  // One step of the loop as ServiceExecute makes it.
  void Pass() { Service->LoopStep(); }
  void RunFor(double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 5 + 0.5); ++i) Pass();
  }

  // A removable drive with a recorder's folder layout and the given files (relative paths).
  void PlugRecorder(char letter, const std::string& root,
                    const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<TFakeEntry> entries{{root + "VOICE/"}};
    for (const auto& [path, content] : files) entries.emplace_back(root + path, content);
    P.Files.DefineContents(entries);
    P.Drives.Drives[letter] = TFakeDrive{root, true, 1023410176};
  }

  std::string Log() { return P.Files.ReadFile(LogFileName); }
  int LogCount(const std::string& text) {
    const std::string log = Log();
    int count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
  int TrayCount(int index) {
    int count = 0;
    for (int i : P.Desktop.TrayIcons()) count += i == index;
    return count;
  }
  std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const TDirEntry& entry : P.Files.ListFolder(folder)) names.push_back(entry.Name);
    return names;
  }
};
