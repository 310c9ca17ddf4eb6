// Clock and sleep seam.
#pragma once

namespace plat {

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

LocalTime ReadLocalClock(); // local time, honours the override below
void SleepMs(int ms);

// Test hook: a fixed clock (nullptr: the real one). Lives in platform/common.
void SetClockOverride(const LocalTime* t);
bool ClockOverridden(LocalTime* out);

} // namespace plat
