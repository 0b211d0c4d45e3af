// The fake service host behaves as the real one does where tests of the service lean on it:
// requests reach the handlers only between passes, a refused stop keeps the loop running, a
// shutdown wins over a stop, posted work runs in order.
#include "platform/fake/FakeServiceHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records each callback's name in order and answers start and stop with StartResult and
// StopResult; ServiceExecute runs the loop itself, so tests see when requests arrive relative to
// each pass.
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
    // OnPass runs before ProcessRequests, so a request made in pass n is delivered by that same
    // pass's ProcessRequests; the loop ends once the host reports Terminated.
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
  // Each test declares the host before the service, so the host outlives this reference.
  TFakeServiceHost& FHost;
};

// Passes 0 to 2 run and the third ProcessRequests delivers the stop, so the count is 3.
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

// The stop of pass 0 is refused, so passes 1 to 3 follow; the accepted stop of pass 3 ends the
// loop after four ProcessRequests calls.
TEST(FakeServiceHostTest, ARefusedStopKeepsTheLoopRunningUntilTheNextStop) {
  TFakeServiceHost host;
  TRecordingService service(host);
  service.StopResult = false;
  service.OnPass = [&](int pass) {
    if (pass == 0) host.RequestStop();
    if (pass == 3) {
      service.StopResult = true;
      host.RequestStop();
    }
  };
  EXPECT_EQ(host.Run(service, 0, nullptr), 0);
  EXPECT_EQ(service.Calls, (std::vector<std::string>{"start", "execute", "stop", "stop"}));
  EXPECT_EQ(host.ProcessRequestsCalls(), 4);
}

// Of the three queued requests only the shutdown is delivered; the stop queued after it is dropped
// as well.
TEST(FakeServiceHostTest, AShutdownWinsOverAPendingStop) {
  TFakeServiceHost host;
  TRecordingService service(host);
  host.Attach(service);
  host.RequestStop();
  host.RequestShutdown();
  host.RequestStop();
  host.ProcessRequests();
  EXPECT_EQ(service.Calls, (std::vector<std::string>{"shutdown"}));
  EXPECT_TRUE(host.Terminated());
  host.ProcessRequests();
  EXPECT_EQ(service.Calls.size(), 1u);
}

// Run returns 1 and execute is never called.
TEST(FakeServiceHostTest, AFailedStartEndsRunWithExitCodeOneWithoutTheLoop) {
  TFakeServiceHost host;
  TRecordingService service(host);
  service.StartResult = false;
  EXPECT_EQ(host.Run(service, 0, nullptr), 1);
  EXPECT_EQ(service.Calls, (std::vector<std::string>{"start"}));
}

TEST(FakeServiceHostTest, TakesAStopRequestFromAnotherThread) {
  TFakeServiceHost host;
  TRecordingService service(host);
  // The request may land before Run starts or during the loop; either order must end in a stop and
  // exit code 0.
  std::thread requester([&] { host.RequestStop(); });
  EXPECT_EQ(host.Run(service, 0, nullptr), 0);
  requester.join();
  EXPECT_EQ(service.Calls.back(), "stop");
}

// DrainMainThread runs work in posting order, including work posted while draining (4 runs after
// 3), and returns how many items ran.
TEST(FakeServiceHostTest, RunsPostedWorkInOrderOnlyWhenDrained) {
  TFakeServiceHost host;
  std::vector<int> ran;
  host.PostToMainThread([&] { ran.push_back(1); });
  host.PostToMainThread([&] {
    ran.push_back(2);
    host.PostToMainThread([&] { ran.push_back(4); });
  });
  std::thread poster([&] { host.PostToMainThread([&] { ran.push_back(3); }); });
  poster.join();
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(host.DrainMainThread(), 4);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(host.DrainMainThread(), 0);
}

TEST(FakeServiceHostTest, FiresTheDeviceChangeHandlerWhenOneIsSet) {
  TFakeServiceHost host;
  // Firing with no handler set must do nothing.
  host.FireDeviceChange();
  int changes = 0;
  host.SetDeviceChangeHandler([&] { ++changes; });
  host.FireDeviceChange();
  host.FireDeviceChange();
  EXPECT_EQ(changes, 2);
}

}  // namespace
