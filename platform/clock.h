// Clock and sleep seam.
#pragma once

namespace plat {

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

LocalTime ReadLocalClock(); // local time, honours the override below
// The local civil time of a moment given in seconds since 1970 (UTC), by the
// system's time zone; no override. false when the system cannot tell it.
bool LocalTimeAt(long long epochSeconds, LocalTime* out);
void SleepMs(int ms);

// Test hook: a fixed clock (nullptr: the real one). Lives in platform/common.
void SetClockOverride(const LocalTime* t);
bool ClockOverridden(LocalTime* out);
// Test hook: no sleep lasts longer than `ms` (0: sleeps as asked), so that
// sessions of many fixed pauses run fast. Lives in platform/common.
void SetSleepCap(int ms);
int CappedSleep(int ms);

} // namespace plat
