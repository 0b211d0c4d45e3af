#pragma once
// What the tests of the update check share: DockRelay's build information and checks against
// real servers through the build's own HTTP client.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NativeBackend.h"
#include "lib/OvBuildInfo.h"
#include "lib/OvLog.h"
#include "lib/OvWebUpdate.h"
#include "platform/fake/FakePlatform.h"

// The build information of DockRelay, put back as it was afterwards.
class TAppInfoScope {
 public:
  TAppInfoScope() : FSaved(AppInfo) {
    AppInfo.AppExeName = "dockrelay";
    AppInfo.AppId = "dalwendockrelay3";
    AppInfo.AppVersion = "3.0.29.0";
  }
  ~TAppInfoScope() { AppInfo = FSaved; }

 private:
  TAppInfo FSaved;
};

// Checks against real servers through the real client; the test's own thread plays the main
// thread and drains the queue that completions are posted to.
class UpdateCheckTest : public ::testing::Test {
 protected:
  TFakePlatform FPlatform;
  TAppInfoScope FApp;
  TNativeHttpClient FHttp;
  std::shared_ptr<int> FOwner = std::make_shared<int>(0);
  // Results in the order the callbacks ran, and whether each ran on the test's thread.
  std::vector<std::string> FResults;
  std::vector<bool> FOnMainThread;

  void SetUp() override {
    Platform().Http = &FHttp;
    SessionLogBegin();
  }
  void TearDown() override {
    JoinUpdateChecks();
    FPlatform.ServiceHost.DrainMainThread();
    SessionLogEnd();
  }

  void StartCheck(const std::string& url) {
    // The fixture's fakes as the test has set them up, with the HTTP client it chose.
    TOvWebUpdate1Thread::Create(
        Platform(), "dalwendockrelay3",
        [this, main = std::this_thread::get_id()](const std::string& result) {
          FResults.push_back(result);
          FOnMainThread.push_back(std::this_thread::get_id() == main);
        },
        FOwner, url);
  }
  // Drains the main thread's queue until count callbacks have run (or 30 s have passed).
  void DrainUntil(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (FResults.size() < count && std::chrono::steady_clock::now() < deadline) {
      if (FPlatform.ServiceHost.DrainMainThread() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The one result of the checks started so far, once every worker has ended.
  std::string OnlyResult() {
    DrainUntil(1);
    JoinUpdateChecks();
    FPlatform.ServiceHost.DrainMainThread();
    EXPECT_EQ(FResults.size(), 1u);
    EXPECT_EQ(FOnMainThread, std::vector<bool>(FResults.size(), true));
    return FResults.empty() ? std::string() : FResults[0];
  }
  std::string Log() { return FPlatform.Files.ReadFile(LogFileName); }
};
