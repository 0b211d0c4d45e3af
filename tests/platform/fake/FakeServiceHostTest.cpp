// The fake service host runs the service as the real one does where tests of the service lean on
// it: a request reaches the handlers only at the end of the pass that received it, and a failed
// start ends Run without the loop. What it shares with the real hosts is tested with the core.
#include "platform/fake/FakeServiceHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

class TRecordingService : public IServiceHandlers {
 public:
  explicit TRecordingService(TFakeServiceHost& host) : FHost(host) {}
  std::vector<std::string> Calls;
  bool StartResult = true;
  bool StopResult = true;
  // Runs at the start of each pass of the loop, with the pass's number.
  std::function<void(int)> OnPass;

  void ServiceStart(bool& started) override {
    Calls.push_back("start");
    started = StartResult;
  }
  void ServiceExecute() override {
    Calls.push_back("execute");
    for (int pass = 0; !FHost.Terminated(); ++pass) {
      if (OnPass) OnPass(pass);
      FHost.ProcessRequests();
    }
  }
  void ServiceStop(bool& stopped) override {
    Calls.push_back("stop");
    stopped = StopResult;
  }
  void ServiceShutdown() override { Calls.push_back("shutdown"); }

 private:
  TFakeServiceHost& FHost;
};

TEST(FakeServiceHostTest, RunDeliversAStopAtTheEndOfThePassThatReceivedIt) {
  TFakeServiceHost host;
  TRecordingService service(host);
  service.OnPass = [&](int pass) {
    if (pass == 2) host.RequestStop();
    // Queued, not delivered: the loop's pass goes on.
    EXPECT_EQ(service.Calls.size(), 2u);
  };
  EXPECT_EQ(host.Run(service, 0, nullptr), 0);
  EXPECT_EQ(service.Calls, (std::vector<std::string>{"start", "execute", "stop"}));
  EXPECT_EQ(host.ProcessRequestsCalls(), 3);
  EXPECT_TRUE(host.Terminated());
}

TEST(FakeServiceHostTest, AFailedStartEndsRunWithExitCodeOneWithoutTheLoop) {
  TFakeServiceHost host;
  TRecordingService service(host);
  service.StartResult = false;
  EXPECT_EQ(host.Run(service, 0, nullptr), 1);
  EXPECT_EQ(service.Calls, (std::vector<std::string>{"start"}));
}

}  // namespace
