// Installing the native and the fake platform, and the fake clock.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/Platform.h"
#include "platform/fake/FakePlatform.h"

namespace {

// --- TNativePlatform ---

TEST(NativePlatform, InstallsTheBackendAndPutsBackThePrevious) {
  // The outer fake is installed first so each native install below can be told apart from it by
  // address, and so the restore at the end has known pointers to compare against.
  TFakePlatform outer;
  {
    // A file version and no service name, which leaves the service-only seams empty.
    TNativePlatform native(std::string("3.0.29.0"));
    TPlatform& seams = Platform();
    EXPECT_NE(seams.Clock, &outer.Clock);
    EXPECT_NE(seams.Files, &outer.Files);
    EXPECT_NE(seams.Registry, &outer.Registry);
    EXPECT_NE(seams.System, &outer.System);
    EXPECT_NE(seams.Launcher, &outer.Launcher);
    EXPECT_NE(seams.Drives, &outer.Drives);
    EXPECT_NE(seams.EventLog, &outer.EventLog);
    EXPECT_NE(seams.ServiceControl, &outer.ServiceControl);
    EXPECT_NE(seams.Http, &outer.Http);
    // A program that is no service has neither a service host nor a desktop.
    EXPECT_EQ(seams.Desktop, nullptr);
    EXPECT_EQ(seams.ServiceHost, nullptr);
    // This check uses the real file system: the native backends must agree that the running
    // program's own path exists.
    EXPECT_TRUE(seams.Files->FileExists(seams.System->ExePath()));
  }
  {
    // No file version but a service name, so this install fills in the service host and desktop
    // seams as well.
    TNativePlatform service(std::nullopt, "QuillonDockRelay");
    EXPECT_NE(Platform().ServiceHost, nullptr);
    EXPECT_NE(Platform().ServiceHost, &outer.ServiceHost);
    EXPECT_NE(Platform().Desktop, nullptr);
    EXPECT_NE(Platform().Desktop, &outer.Desktop);
  }
  // Both native installs are destroyed by now, and each put back the whole set it found, so the
  // seams point at the outer fake again.
  EXPECT_EQ(Platform().ServiceHost, &outer.ServiceHost);
  EXPECT_EQ(Platform().Clock, &outer.Clock);
  EXPECT_EQ(Platform().Files, &outer.Files);
  EXPECT_EQ(Platform().Registry, &outer.Registry);
  EXPECT_EQ(Platform().System, &outer.System);
  EXPECT_EQ(Platform().EventLog, &outer.EventLog);
}

// --- TFakePlatform ---

TEST(FakePlatform, InstallsEveryFakeAndRestores) {
  TFakePlatform outer;
  TFakeClock otherClock;
  // Swapping one seam after the outer fake is installed shows below that a restore brings back
  // what was installed at construction, not the outer fake's own members.
  Platform().Clock = &otherClock;
  {
    TFakePlatform inner;
    EXPECT_EQ(Platform().Clock, &inner.Clock);
    EXPECT_EQ(Platform().Files, &inner.Files);
    EXPECT_EQ(Platform().Desktop, &inner.Desktop);
    EXPECT_EQ(Platform().ServiceHost, &inner.ServiceHost);
    EXPECT_EQ(Platform().Http, &inner.Http);
    // The fake file system stamps writes with the fake clock.
    inner.Files.DefineContents({{"/q/a", "x"}});
    // Advancing between the define and the append makes the two possible stamps differ, so the
    // check passes only if the append took the clock's current time.
    inner.Clock.Advance(1000);
    inner.Files.AppendFile("/q/a", "y");
    EXPECT_EQ(inner.Files.LastWriteTime("/q/a"), inner.Clock.Now());
  }
  // Only the clock shows the difference: it returns to otherClock, while Files returns to the
  // outer fake.
  EXPECT_EQ(Platform().Clock, &otherClock);
  EXPECT_EQ(Platform().Files, &outer.Files);
}

// --- Clocks ---

TEST(FakeClock, SleepsAddUpExactly) {
  TFakeClock clock;
  const TDateTime start = clock.Now();
  const uint32_t ticks = clock.TickCount();
  unsigned slept = 0;
  clock.OnSleep = [&](unsigned ms) { slept += ms; };
  // 18000 passes of 200 ms make 3,600,000 ms; summing that many fractional-day steps would show
  // any drift in the millisecond checks below.
  for (int pass = 0; pass < 18000; ++pass) clock.Sleep(200);  // one hour of loop passes
  EXPECT_EQ(slept, 3600000u);
  EXPECT_EQ(clock.TickCount() - ticks, 3600000u);
  const TDateTimeParts parts = DecodeDateTime(clock.Now());
  // The fake starts at nine o'clock sharp, since one hour later reads exactly 10:00:00.000.
  EXPECT_EQ(DecodeDateTime(start).Hour, 9);
  EXPECT_EQ(parts.Hour, 10);
  EXPECT_EQ(parts.Minute, 0);
  EXPECT_EQ(parts.Second, 0);
  EXPECT_EQ(parts.MilliSecond, 0);
}

TEST(FakeClock, WallClockAndTicksMoveApart) {
  TFakeClock clock;
  // Ticks start 256 below the 32-bit limit, so the advance below crosses it.
  clock.SetTickCount(0xFFFFFF00u);
  clock.SetNow(EncodeDateTime(2026, 10, 25, 3));
  clock.SetNow(EncodeDateTime(2026, 10, 25, 2));  // set back, as at the end of summer time
  // Setting the wall clock, forward or back, leaves the tick count alone.
  EXPECT_EQ(clock.TickCount(), 0xFFFFFF00u);
  clock.Advance(0x200);
  // 0xFFFFFF00 + 0x200 = 0x100000100, which keeps 0x100 in 32 bits; the wall clock moves by the
  // same 512 ms, as the next check shows.
  EXPECT_EQ(clock.TickCount(), 0x100u);  // wraps at 32 bits
  EXPECT_EQ(DecodeDateTime(clock.Now()).MilliSecond, 512);
}

}  // namespace
