// The Windows desktop's alert windows, served by the main thread of a host run in the foreground:
// where they open, how they look, how long they stay and how they close. Needs a display (Xvfb
// under Wine); without one the tests are skipped.
#include "platform/win/Desktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "platform/win/ServiceHost.h"

namespace {

constexpr wchar_t AlertClass[] = L"DesktopAlert";

// Runs body on the service thread of a host whose main thread serves the desktop.
class TBodyService : public IServiceHandlers {
 public:
  explicit TBodyService(std::function<void()> body) : FBody(std::move(body)) {}
  void ServiceStart(bool& started) override { started = true; }
  void ServiceExecute() override { FBody(); }
  void ServiceStop(bool& stopped) override { stopped = true; }
  void ServiceShutdown() override {}

 private:
  std::function<void()> FBody;
};

bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(10);
  }
  return true;
}

// The alert windows of this process that are open, top to bottom. (Tests running at the same time
// show theirs on the same desktop.)
std::vector<HWND> OpenAlerts() {
  std::vector<HWND> alerts;
  for (HWND window = FindWindowExW(nullptr, nullptr, AlertClass, nullptr); window;
       window = FindWindowExW(nullptr, window, AlertClass, nullptr)) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() && IsWindowVisible(window)) alerts.push_back(window);
  }
  std::sort(alerts.begin(), alerts.end(), [](HWND a, HWND b) {
    RECT ra, rb;
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    return ra.top < rb.top;
  });
  return alerts;
}

RECT WorkArea() {
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  return work;
}

TDesktopAlert RedAlert(unsigned displayMs) {
  TDesktopAlert alert;
  alert.Header = "Gravador desligado";
  alert.Message = "Est\xE3o 0 gravador(es) presente(s)";
  alert.BaseColour = 0x5555DD;
  alert.CaptionFrom = 0x000079;
  alert.CaptionTo = 0x000047;
  alert.BodyFrom = 0x5555DD;
  alert.BodyTo = 0x3C3CC4;
  alert.DisplayMs = displayMs;
  return alert;
}

class WinDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A window of our own tells whether there is a display at all.
    const HWND probe = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                       GetModuleHandleA(nullptr), nullptr);
    if (!probe) GTEST_SKIP() << "no display";
    DestroyWindow(probe);
  }

  // Runs body on the service thread while the main thread serves the desktop.
  void WithDesktop(const std::function<void()>& body) {
    TBodyService service(body);
    char program[] = "platform_tests.exe";
    char* argv[] = {program, nullptr};
    EXPECT_EQ(Host.Run(service, 1, argv), 0);
  }

  TWinServiceHost Host{"DockRelayDesktopTest", "C:\\DockRelay.exe"};
  TWinDesktop Desktop{
      [this](std::function<void()> work) { Host.PostToMainThread(std::move(work)); }};
};

TEST_F(WinDesktopTest, AlertsStackUpFromTheWorkAreasCornerAndEachStaysItsOwnTime) {
  WithDesktop([&] {
    Desktop.ShowAlert(RedAlert(60000));
    ASSERT_TRUE(WaitFor([] { return OpenAlerts().size() == 1; }));
    const HWND first = OpenAlerts()[0];
    Desktop.ShowAlert(RedAlert(300));
    ASSERT_TRUE(WaitFor([] { return OpenAlerts().size() == 2; }));
    const HWND second = OpenAlerts()[0];
    ASSERT_NE(second, first);

    const RECT work = WorkArea();
    RECT lower, upper;
    GetWindowRect(first, &lower);
    GetWindowRect(second, &upper);
    EXPECT_EQ(lower.right, work.right);
    EXPECT_EQ(lower.bottom, work.bottom);
    EXPECT_EQ(upper.right, work.right);
    EXPECT_LE(upper.bottom, lower.top);
    EXPECT_EQ(upper.bottom - upper.top, lower.bottom - lower.top);
    // Shown without taking the focus from what the user works in.
    EXPECT_NE(GetForegroundWindow(), first);

    // The short one closes itself; the long one stays.
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(second); }));
    EXPECT_TRUE(IsWindow(first));
  });
}

TEST_F(WinDesktopTest, TheCloseButtonClosesAnAlertEarlyAndTheRestOfItDoesNot) {
  WithDesktop([&] {
    Desktop.ShowAlert(RedAlert(60000));
    ASSERT_TRUE(WaitFor([] { return OpenAlerts().size() == 1; }));
    const HWND alert = OpenAlerts()[0];
    RECT client;
    GetClientRect(alert, &client);

    // A click into the body: a message is delivered and handled, and the alert stays.
    SendMessageA(alert, WM_LBUTTONUP, 0, MAKELPARAM(20, client.bottom - 10));
    EXPECT_TRUE(IsWindow(alert));
    // The small cross at the right end of the caption band.
    SendMessageA(alert, WM_LBUTTONUP, 0, MAKELPARAM(client.right - 9, 9));
    EXPECT_FALSE(IsWindow(alert));
  });
}

TEST_F(WinDesktopTest, TheAlertIsPaintedWithItsFrameAndGradients) {
  WithDesktop([&] {
    Desktop.ShowAlert(RedAlert(60000));
    ASSERT_TRUE(WaitFor([] { return OpenAlerts().size() == 1; }));
    const HWND alert = OpenAlerts()[0];
    RECT client;
    GetClientRect(alert, &client);
    // Painted into a bitmap of our own, as the main thread paints it on the screen.
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    SendMessageA(alert, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
    const auto pixel = [&](int x, int y) { return GetPixel(memory, x, y) & 0xFFFFFF; };

    // The black frame.
    EXPECT_EQ(pixel(0, client.bottom / 2), 0x000000u);
    EXPECT_EQ(pixel(client.right - 1, client.bottom - 1), 0x000000u);
    // The caption band from the base colour darkened by 100 on the left to 150 on the right (the
    // close button sits at its right end).
    EXPECT_NEAR(GetRValue(pixel(1, 4)), 0x79, 2);
    EXPECT_NEAR(GetRValue(pixel(client.right - 20, 4)), 0x47, 4);
    EXPECT_EQ(GetGValue(pixel(client.right / 2, 4)), 0);
    // The body from the base colour at the top to the base colour darkened by 25 at the bottom.
    const COLORREF bodyTop = pixel(client.right - 4, 19);
    const COLORREF bodyBottom = pixel(client.right - 4, client.bottom - 2);
    EXPECT_NEAR(GetRValue(bodyTop), 0xDD, 2);
    EXPECT_NEAR(GetGValue(bodyTop), 0x55, 2);
    EXPECT_NEAR(GetRValue(bodyBottom), 0xC4, 2);
    EXPECT_NEAR(GetBValue(bodyBottom), 0x3C, 2);

    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
  });
}

}  // namespace
