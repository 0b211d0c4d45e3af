#pragma once
#include <cstdint>

#include "DateTime.h"

// Wall-clock time, sleeping and the tick count. A fake whose Sleep advances Now lets tests run
// hours of timers in milliseconds.
class IClock {
 public:
  virtual ~IClock() = default;
  // The current local wall-clock time. Never throws.
  virtual TDateTime Now() = 0;
  // Blocks the calling thread for about ms milliseconds. Never throws.
  virtual void Sleep(unsigned ms) = 0;
  // Milliseconds since system start, wrapping at 32 bits. Never throws.
  virtual uint32_t TickCount() = 0;
};
