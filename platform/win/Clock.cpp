/*
 * Maps IClock onto Windows: local wall time to the millisecond, a blocking Sleep, and the wrapping
 * 32-bit millisecond tick count since boot.
 */
#include "platform/win/Clock.h"

#include "platform/win/WinApi.h"

TDateTime TWinClock::Now() {
  SYSTEMTIME local;
  GetLocalTime(&local);
  return EncodeDateTime(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                        local.wSecond, local.wMilliseconds);
}

void TWinClock::Sleep(unsigned ms) {
  ::Sleep(ms);
}

uint32_t TWinClock::TickCount() {
  return GetTickCount();
}
