/*
 * Keeps fake time as whole milliseconds in FNowMs and a separate 32-bit tick count, both guarded
 * by FLock. Now converts to days by dividing by 86400000. Sleep, Advance, SetNow and SetTickCount
 * are the only ways either value moves.
 */
#include "platform/fake/FakeClock.h"

#include <cmath>

namespace {
constexpr double MsPerDay = 86400000.0;
}

TFakeClock::TFakeClock() : FNowMs(std::llround(EncodeDateTime(2026, 12, 8, 9) * MsPerDay)) {}

TDateTime TFakeClock::Now() {
  std::lock_guard lock(FLock);
  return static_cast<double>(FNowMs) / MsPerDay;
}

void TFakeClock::Sleep(unsigned ms) {
  {
    std::lock_guard lock(FLock);
    FNowMs += ms;
    FTicks += ms;
  }
  // OnSleep runs after the lock is released, so the callback may call Now, Advance or SetNow
  // without deadlocking on the non-recursive mutex.
  if (OnSleep) OnSleep(ms);
}

uint32_t TFakeClock::TickCount() {
  std::lock_guard lock(FLock);
  return FTicks;
}

void TFakeClock::SetNow(TDateTime now) {
  std::lock_guard lock(FLock);
  FNowMs = std::llround(now * MsPerDay);
}

void TFakeClock::SetTickCount(uint32_t ticks) {
  std::lock_guard lock(FLock);
  FTicks = ticks;
}

void TFakeClock::Advance(int64_t ms) {
  std::lock_guard lock(FLock);
  FNowMs += ms;
  // The tick count is unsigned, so adding past 4294967295 wraps to small values, as a real 32-bit
  // tick counter does.
  FTicks += static_cast<uint32_t>(ms);
}
