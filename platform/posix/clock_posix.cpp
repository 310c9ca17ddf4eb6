// POSIX clock and sleep.
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/clock.h"
#include "platform/common/clock_override.h"

namespace plat {

LocalTime ReadLocalClock() {
  LocalTime t;
  if (ClockOverridden(&t)) return t;
  // A failed conversion gives a default LocalTime.
  if (!LocalTimeAt(std::time(nullptr), &t)) return LocalTime{};
  return t;
}

bool LocalTimeAt(long long epochSeconds, LocalTime* out) {
  const std::time_t tt = static_cast<std::time_t>(epochSeconds);
  std::tm tm{};
  // On failure *out stays untouched; otherwise tm_year 124 and tm_mon 0 become 2024 and 1.
  if (!localtime_r(&tt, &tm)) return false;
  *out = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  return true;
}

void SleepMs(int ms) {
  ms = CappedSleep(ms);
  // Tests the value CappedSleep returned, so zero or less comes back without sleeping.
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace plat
