/*
 * Reads the system clocks for Now and TickCount, converting realtime seconds to local calendar
 * time through localtime_r.
 */
#include "platform/linux/Clock.h"

#include <time.h>

#include <chrono>
#include <thread>

TDateTime LocalDateTime(int64_t seconds, long nanoseconds) {
  const time_t whole = static_cast<time_t>(seconds);
  struct tm local {};
  // A time that localtime_r cannot convert gives 0.
  if (!localtime_r(&whole, &local)) return 0;
  // tm counts years from 1900 and months from 0. The nanoseconds are truncated to milliseconds, so
  // 999999999 gives 999.
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, static_cast<int>(nanoseconds / 1000000));
}

TDateTime TLinuxClock::Now() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return LocalDateTime(now.tv_sec, now.tv_nsec);
}

void TLinuxClock::Sleep(unsigned ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t TLinuxClock::TickCount() {
  struct timespec now {};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  // Only the low 32 bits are kept, so the count wraps after 2^32 ms, about 49.7 days.
  return static_cast<uint32_t>(ms);
}
