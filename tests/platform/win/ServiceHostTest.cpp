// The Windows service host run as a program started by hand runs it (the test program is no
// service, so the dispatcher cannot reach the manager): the handlers on a service thread, work
// posted to the main thread, device changes, exit codes and the command line. Under the service
// control manager it is run by scripts/e2e-windows.
#include "platform/win/ServiceHost.h"

#include <dbt.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr char ServiceName[] = "DockRelayHostTest";

// Handlers that run what the test gives them.
class TScriptedService : public IServiceHandlers {
 public:
  std::function<void(bool&)> Start = [](bool& started) { started = true; };
  std::function<void()> Execute = [] {};
  std::atomic<DWORD> StartThread{0};

  void ServiceStart(bool& started) override {
    StartThread = GetCurrentThreadId();
    Start(started);
  }
  void ServiceExecute() override { Execute(); }
  void ServiceStop(bool& stopped) override { stopped = true; }
  void ServiceShutdown() override {}
};

int RunHost(TWinServiceHost& host, IServiceHandlers& service) {
  char program[] = "platform_tests.exe";
  char* argv[] = {program, nullptr};
  return host.Run(service, 1, argv);
}

// Waits up to 10 seconds for condition; true when it came true.
bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(10);
  }
  return true;
}

// Whether this process (not another test's) has a top-level window of the class.
bool HasWindowOfClass(const std::string& className) {
  for (HWND window = FindWindowExA(nullptr, nullptr, className.c_str(), nullptr); window;
       window = FindWindowExA(nullptr, window, className.c_str(), nullptr)) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) return true;
  }
  return false;
}

TEST(WinServiceHost, PostedWorkRunsInOrderOnTheMainThreadWhileTheServiceRunsOnItsOwn) {
  TWinServiceHost host(ServiceName, "C:\\DockRelay.exe");
  TScriptedService service;
  const DWORD mainThread = GetCurrentThreadId();
  std::mutex lock;
  std::vector<int> order;
  std::vector<DWORD> threads;
  service.Execute = [&] {
    for (int item = 1; item <= 3; ++item) {
      // Work that fails does not stop the work after it.
      host.PostToMainThread([] { throw std::runtime_error("posted work failed"); });
      host.PostToMainThread([&, item] {
        std::lock_guard guard(lock);
        order.push_back(item);
        threads.push_back(GetCurrentThreadId());
      });
    }
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard guard(lock);
      return order.size() == 3;
    }));
    // Posted in the service's last moment: still runs before Run returns.
    host.PostToMainThread([&] {
      std::lock_guard guard(lock);
      order.push_back(4);
    });
  };

  EXPECT_EQ(RunHost(host, service), 0);

  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(threads, (std::vector<DWORD>(3, mainThread)));
  EXPECT_NE(service.StartThread.load(), mainThread);
  EXPECT_NE(service.StartThread.load(), 0u);
  EXPECT_FALSE(host.Terminated());
}

// Each Run of a test process starts at once but its first, which under Wine waits ten seconds
// for the service control manager: cases share one process.
TEST(WinServiceHost, RunEndsWithTheServicesExitCode) {
  struct TCase {
    const char* Name;
    std::function<void(bool&)> Start;
    std::function<void()> Execute;
    bool Executes;
    int ExitCode;
  };
  const TCase cases[] = {
      {"executed", [](bool& started) { started = true; }, [] {}, true, 0},
      {"start failed", [](bool& started) { started = false; }, [] {}, false, 1},
      {"start threw", [](bool&) { throw std::runtime_error("start"); }, [] {}, false, 1},
      {"execute threw", [](bool& started) { started = true; },
       [] { throw std::runtime_error("execute"); }, true, 1},
  };
  for (const TCase& test : cases) {
    TWinServiceHost host(ServiceName, "C:\\DockRelay.exe");
    TScriptedService service;
    service.Start = test.Start;
    bool executed = false;
    service.Execute = [&] {
      executed = true;
      test.Execute();
    };
    EXPECT_EQ(RunHost(host, service), test.ExitCode) << test.Name;
    EXPECT_EQ(executed, test.Executes) << test.Name;
  }
}

// The desktop is chosen from the run mode: it has to be known before the handlers run, on their
// thread, once per run.
TEST(WinServiceHost, ARunByHandIsAnnouncedOnTheHandlersThreadBeforeTheyRun) {
  TWinServiceHost host(ServiceName, "C:\\DockRelay.exe");
  std::vector<std::pair<bool, DWORD>> announced;
  host.SetRunModeHandler(
      [&](bool asService) { announced.emplace_back(asService, GetCurrentThreadId()); });
  TScriptedService service;
  size_t announcedAtStart = 0;
  service.Start = [&](bool& started) {
    announcedAtStart = announced.size();
    started = true;
  };
  EXPECT_EQ(RunHost(host, service), 0);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announcedAtStart, 1u);
  EXPECT_FALSE(announced[0].first);
  EXPECT_EQ(announced[0].second, service.StartThread.load());
  EXPECT_NE(announced[0].second, GetCurrentThreadId());
}

TEST(WinServiceHost, EveryDeviceChangeReachesTheHandlerOnTheMainThread) {
  TWinServiceHost host(ServiceName, "C:\\DockRelay.exe");
  TScriptedService service;
  const DWORD mainThread = GetCurrentThreadId();
  std::atomic<int> changes{0};
  std::atomic<DWORD> handlerThread{0};
  host.SetDeviceChangeHandler([&] {
    handlerThread = GetCurrentThreadId();
    ++changes;
  });
  bool hostWindow = false;
  service.Execute = [&] {
    // Without a display the host has no window, and no device change reaches it.
    hostWindow = HasWindowOfClass(std::string(ServiceName) + "Host");
    if (!hostWindow) return;
    for (const WPARAM event : {WPARAM(DBT_DEVNODES_CHANGED), WPARAM(DBT_CONFIGCHANGED)}) {
      DWORD_PTR result = 0;
      SendMessageTimeoutA(HWND_BROADCAST, WM_DEVICECHANGE, event, 0, SMTO_ABORTIFHUNG, 5000,
                          &result);
    }
    EXPECT_TRUE(WaitFor([&] { return changes.load() >= 2; }));
  };

  EXPECT_EQ(RunHost(host, service), 0);
  if (!hostWindow) GTEST_SKIP() << "no display: the host has no window";
  // At least ours: the system and tests running at the same time may announce changes too.
  EXPECT_GE(changes.load(), 2);
  EXPECT_EQ(handlerThread.load(), mainThread);
}

TEST(WinServiceHost, AnUnknownArgumentRunsNothing) {
  TWinServiceHost host(ServiceName, "C:\\DockRelay.exe");
  TScriptedService service;
  bool started = false;
  service.Start = [&](bool& result) { started = result = true; };
  char program[] = "DockRelay.exe";
  for (const char* option : {"/start", "install", "/install/"}) {
    std::string argument = option;
    char* argv[] = {program, argument.data(), nullptr};
    EXPECT_EQ(host.Run(service, 2, argv), 2) << option;
  }
  EXPECT_FALSE(started);
}

}  // namespace
