// The service-host core that the Linux host, the Windows host and the fake share: requests reach
// the handlers only between passes, a refused stop keeps the loop running, a shutdown wins over a
// stop, the host hears of each delivery, posted work runs in order and failures on the main thread
// go to the host.
#include "platform/ServiceHostCore.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Handlers that log each call into the vector the fixture shares with the host callbacks, so one
// list shows host and handler events in their true order.
class TRecordingService : public IServiceHandlers {
 public:
  TRecordingService(TServiceHostCore& core, std::vector<std::string>& calls)
      : FCore(core), FCalls(calls) {}
  // Handed back through the out parameter of ServiceStart; StopResult does the same for
  // ServiceStop.
  bool StartResult = true;
  bool StopResult = true;
  // Runs at the start of each pass of the loop, with the pass's number.
  std::function<void(int)> OnPass;
  // Counts passes of the loop; the pass that processes an accepted stop still counts, since the
  // increment runs before Terminated is checked again.
  int Passes = 0;

  void ServiceStart(bool& started) override {
    FCalls.push_back("start");
    started = StartResult;
  }
  void ServiceExecute() override {
    FCalls.push_back("execute");
    // Mirrors a service's main loop: requests are handled only at ProcessRequests, once per pass,
    // after OnPass.
    for (; !FCore.Terminated(); ++Passes) {
      if (OnPass) OnPass(Passes);
      FCore.ProcessRequests();
    }
  }
  void ServiceStop(bool& stopped) override {
    FCalls.push_back("stop");
    stopped = StopResult;
  }
  void ServiceShutdown() override { FCalls.push_back("shutdown"); }

 private:
  TServiceHostCore& FCore;
  std::vector<std::string>& FCalls;
};

// A core whose host writes what it is told into the same record as the handlers.
class ServiceHostCoreTest : public ::testing::Test {
 protected:
  // Declared before Core and Service so the vector exists when the host callbacks and the service
  // take hold of it.
  std::vector<std::string> Calls;
  TServiceHostCore Core{{.Stopping = [this] { Calls.push_back("stopping"); },
                         .StopRefused = [this] { Calls.push_back("refused"); }}};
  TRecordingService Service{Core, Calls};
};

TEST_F(ServiceHostCoreTest, DeliversThePendingRequestOnceByTheRulesOfRequests) {
  enum TRequest { Stop, Shutdown };
  struct TCase {
    const char* Name;
    std::vector<TRequest> Requests;
    bool StopResult;
    std::vector<std::string> Delivered;
    bool Terminated;
  };
  // Each case gives the requests in order, the stop handler's answer, the calls one
  // ProcessRequests must produce and whether the loop ends. A shutdown supersedes any stop, so in
  // "a stop after a shutdown" the refusing StopResult never matters, and a repeated request adds
  // no second delivery.
  const TCase cases[] = {
      {"none", {}, true, {}, false},
      {"a stop accepted", {Stop}, true, {"stopping", "stop"}, true},
      {"a stop refused", {Stop}, false, {"stopping", "stop", "refused"}, false},
      {"a second stop while one is pending", {Stop, Stop}, true, {"stopping", "stop"}, true},
      {"a shutdown after a stop", {Stop, Shutdown, Stop}, true, {"stopping", "shutdown"}, true},
      {"a stop after a shutdown", {Shutdown, Stop}, false, {"stopping", "shutdown"}, true},
      {"two shutdowns", {Shutdown, Shutdown}, true, {"stopping", "shutdown"}, true},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    Calls.clear();
    // The same core serves every case, so each starts unterminated with the service attached
    // again.
    Core.SetTerminated(false);
    Core.Attach(Service);
    Service.StopResult = test.StopResult;
    for (const TRequest request : test.Requests) {
      if (request == Stop) Core.RequestStop();
      if (request == Shutdown) Core.RequestShutdown();
    }
    Core.ProcessRequests();
    EXPECT_EQ(Calls, test.Delivered);
    EXPECT_EQ(Core.Terminated(), test.Terminated);
    // Delivered means gone: the next pass has nothing to deliver.
    Core.ProcessRequests();
    EXPECT_EQ(Calls, test.Delivered);
  }
}

TEST_F(ServiceHostCoreTest, ARefusedStopKeepsTheLoopRunningUntilTheNextStop) {
  Core.Attach(Service);
  Service.StopResult = false;
  Service.OnPass = [&](int pass) {
    // Pass 0's stop is refused and the loop goes on; pass 3's stop is accepted, ending the loop
    // after passes 0 to 3, hence four.
    if (pass == 0) Core.RequestStop();
    if (pass == 3) {
      Service.StopResult = true;
      Core.RequestStop();
    }
  };
  Service.ServiceExecute();
  EXPECT_EQ(Calls, (std::vector<std::string>{"execute", "stopping", "stop", "refused", "stopping",
                                             "stop"}));
  EXPECT_EQ(Service.Passes, 4);
}

TEST_F(ServiceHostCoreTest, ARequestWaitsForHandlersToBeAttached) {
  // Without attached handlers nothing is delivered, not even the host's "stopping", and the
  // request stays pending rather than being dropped.
  Core.RequestShutdown();
  Core.ProcessRequests();
  EXPECT_TRUE(Calls.empty());
  EXPECT_FALSE(Core.Terminated());

  Core.Attach(Service);
  Core.ProcessRequests();
  EXPECT_EQ(Calls, (std::vector<std::string>{"stopping", "shutdown"}));

  // The same holds after Detach: the stop waits, adding nothing to the two calls, until handlers
  // are attached again.
  Core.Detach();
  Core.SetTerminated(false);
  Core.RequestStop();
  Core.ProcessRequests();
  EXPECT_EQ(Calls.size(), 2u);
  Core.Attach(Service);
  Core.ProcessRequests();
  EXPECT_EQ(Calls.back(), "stop");
}

TEST_F(ServiceHostCoreTest, TakesAStopRequestFromAnotherThread) {
  Core.Attach(Service);
  // The loop spins until this thread's request arrives, so the test finishes only if a request
  // from outside the main thread reaches ProcessRequests.
  std::thread requester([&] { Core.RequestStop(); });
  Service.ServiceExecute();
  requester.join();
  EXPECT_EQ(Calls.back(), "stop");
  EXPECT_TRUE(Core.Terminated());
}

TEST(ServiceHostCoreWorkTest, RunsPostedWorkInOrderOnlyWhenDrained) {
  TServiceHostCore core;
  std::vector<int> ran;
  core.Post([&] { ran.push_back(1); });
  core.Post([&] {
    ran.push_back(2);
    // Work posted while draining runs in the same drain, after what is already queued; item 3 was
    // queued before item 2 ran, so it comes before 4.
    core.Post([&] { ran.push_back(4); });
  });
  std::thread poster([&] { core.Post([&] { ran.push_back(3); }); });
  poster.join();
  EXPECT_TRUE(ran.empty());
  // Returns the number of items run in this drain.
  EXPECT_EQ(core.RunPostedWork(), 4);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(core.RunPostedWork(), 0);
}

TEST(ServiceHostCoreWorkTest, CallsTheDeviceChangeHandlerWhenOneIsSet) {
  TServiceHostCore core;
  // With no handler set, a device change does nothing.
  core.DeviceChanged();
  int changes = 0;
  core.SetDeviceChangeHandler([&] { ++changes; });
  core.DeviceChanged();
  core.DeviceChanged();
  EXPECT_EQ(changes, 2);
}

TEST(ServiceHostCoreWorkTest, AFailureOnTheMainThreadGoesToTheHostAndTheWorkAfterItRuns) {
  std::vector<std::string> failures;
  TServiceHostCore core({.MainThreadFailure = [&](const char* what) { failures.push_back(what); }});
  std::vector<int> ran;
  core.Post([] { throw std::runtime_error("work 1 failed"); });
  core.Post([&] { ran.push_back(2); });
  core.Post([] { throw std::runtime_error("work 3 failed"); });
  // A throwing item still counts as run; its message goes to the host and the drain carries on.
  EXPECT_EQ(core.RunPostedWork(), 3);
  EXPECT_EQ(ran, (std::vector<int>{2}));

  core.SetDeviceChangeHandler([] { throw std::runtime_error("device change failed"); });
  core.DeviceChanged();
  EXPECT_EQ(failures,
            (std::vector<std::string>{"work 1 failed", "work 3 failed", "device change failed"}));
}

TEST(ServiceHostCoreWorkTest, WithoutAHostToTellAFailureLeavesAndTheWorkAfterItStaysQueued) {
  TServiceHostCore core;
  std::vector<int> ran;
  core.Post([] { throw std::runtime_error("work 1 failed"); });
  core.Post([&] { ran.push_back(2); });
  // With no MainThreadFailure callback the exception leaves RunPostedWork, and the item after it
  // stays queued.
  EXPECT_THROW(core.RunPostedWork(), std::runtime_error);
  EXPECT_TRUE(ran.empty());
  // The failed item is not queued again: the next drain runs only the one left.
  EXPECT_EQ(core.RunPostedWork(), 1);
  EXPECT_EQ(ran, (std::vector<int>{2}));

  core.SetDeviceChangeHandler([] { throw std::runtime_error("device change failed"); });
  EXPECT_THROW(core.DeviceChanged(), std::runtime_error);
}

}  // namespace
