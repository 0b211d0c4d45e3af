// The Windows clock, drives, programs started and the service manager.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/win/Clock.h"
#include "platform/win/Drives.h"
#include "platform/win/ProcessLauncher.h"
#include "platform/win/ServiceControl.h"
#include "platform/win/WinApi.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(WinClock, NowIsLocalTimeAndTicksAdvance) {
  TWinClock clock;
  const std::time_t before = std::time(nullptr);
  const std::tm local = *std::localtime(&before);
  // The expected value comes from localtime of a reading taken just before, so Now must match
  // local time and not UTC, within five seconds.
  const TDateTime expected = EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                            local.tm_hour, local.tm_min, local.tm_sec);
  const uint32_t ticks = clock.TickCount();
  clock.Sleep(50);
  // Unsigned subtraction keeps the elapsed count right even if the 32-bit tick counter wraps
  // between the two readings.
  const uint32_t elapsed = clock.TickCount() - ticks;
  EXPECT_GE(elapsed, 40u);  // the tick count moves in steps of the system timer
  EXPECT_LT(elapsed, 5000u);
  EXPECT_NEAR(clock.Now(), expected, 5 * OneSecond);
}

TEST(WinDrives, LettersRootsAndCapacities) {
  TWinDrives drives;
  EXPECT_EQ(drives.DriveRoot('C'), "C:\\");
  EXPECT_EQ(drives.DriveRoot('c'), "C:\\");
  EXPECT_FALSE(drives.IsRemovable('C'));
  ASSERT_TRUE(drives.DriveCapacity('C'));
  EXPECT_GT(*drives.DriveCapacity('C'), 0u);
  const DWORD present = GetLogicalDrives();
  char free = 0;
  // Scans from Z down to D for the first letter whose bit is clear in the GetLogicalDrives mask
  // (bit 0 is A). This gives a letter that has no drive. For example, if Z is mapped but Y is
  // free, free becomes 'Y'.
  for (char letter = 'Z'; letter >= 'D' && !free; --letter)
    if (!(present & (1u << (letter - 'A')))) free = letter;
  ASSERT_NE(free, 0);
  EXPECT_EQ(drives.DriveRoot(free), "");
  EXPECT_FALSE(drives.IsRemovable(free));
  EXPECT_EQ(drives.DriveCapacity(free), std::nullopt);
  // A character that is not a drive letter also gives an empty root.
  EXPECT_EQ(drives.DriveRoot('1'), "");
}

TEST(WinProcessLauncher, StartsAProgramWithItsParameters) {
  TTempFolder temp("launcher");
  const std::string marker = temp.Path() + "started.txt";
  TWinProcessLauncher().ShellOpen("cmd.exe", "/c echo started> \"" + marker + "\"");
  bool started = false;
  // ShellOpen does not wait for cmd to write the marker, so this polls up to 250 times at 40 ms,
  // about ten seconds in all.
  for (int i = 0; i < 250 && !started; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    std::ifstream in(marker);
    std::string line;
    started = std::getline(in, line) && line.rfind("started", 0) == 0;
  }
  EXPECT_TRUE(started);
  // A program that is not there is not reported.
  TWinProcessLauncher().ShellOpen(temp.Path() + "missing.exe", "a b");
}

TEST(WinServiceControl, AnUnknownServiceReadsZeroAndRefusesControl) {
  TWinServiceControl control;
  EXPECT_EQ(control.GetServiceState("DockRelayTestNoSuchService"), ServiceStateUnreadable);
  EXPECT_FALSE(control.SendStopControl("DockRelayTestNoSuchService"));
  EXPECT_FALSE(control.StartServiceByName("DockRelayTestNoSuchService"));
}

}  // namespace
