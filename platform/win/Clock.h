#pragma once
#include <cstdint>

#include "platform/IClock.h"

// The system's clocks: the local time of the system clock for Now, GetTickCount for TickCount.
class TWinClock : public IClock {
 public:
  TDateTime Now() override;
  void Sleep(unsigned ms) override;
  uint32_t TickCount() override;
};
