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

// The tests' fixed clock and sleep cap: platform/testing.h.

} // namespace plat
