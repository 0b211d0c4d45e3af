#pragma once
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/IClock.h"

// A clock that moves only when told: Sleep(ms) returns at once, having advanced Now and the tick
// count by exactly ms. Time is kept in whole milliseconds, so hours of sleeps add up exactly.
// Safe to share between the thread under test and the test.
class TFakeClock : public IClock {
 public:
  // Starts at 2026-12-08 09:00:00.000 with the tick count at 1000000.
  TFakeClock();

  TDateTime Now() override;
  // Advances time by ms, then calls OnSleep (outside the clock's lock).
  void Sleep(unsigned ms) override;
  uint32_t TickCount() override;

  // Sets the wall clock (to the nearest millisecond) without touching the tick count, as a manual
  // clock change does.
  void SetNow(TDateTime now);
  // Sets the tick count, e.g. close to its 32-bit wrap.
  void SetTickCount(uint32_t ticks);
  // Advances the wall clock and the tick count by ms (at least 0; SetNow turns the clock back).
  void Advance(int64_t ms);

  // Called after every Sleep with the milliseconds slept: a test stops a loop from here.
  std::function<void(unsigned ms)> OnSleep;

 private:
  std::mutex FLock;
  int64_t FNowMs;  // since 1899-12-30 00:00
  uint32_t FTicks = 1000000;
};
