#pragma once
#include <cstdint>

#include "platform/IClock.h"

// The local date and time of a moment given as seconds and nanoseconds since 1970 (UTC), with
// whole milliseconds; the time zone is the process's (TZ, /etc/localtime).
TDateTime LocalDateTime(int64_t seconds, long nanoseconds);

// The system's clocks: the realtime clock for Now, the boot-time clock (which keeps counting
// through suspend, as the tick count does on Windows) for TickCount.
class TLinuxClock : public IClock {
 public:
  TDateTime Now() override;
  void Sleep(unsigned ms) override;
  uint32_t TickCount() override;
};
