// POSIX clock and sleep.
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/clock.h"

namespace plat {

LocalTime ReadLocalClock() {
  LocalTime t;
  if (ClockOverridden(&t)) return t;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (!localtime_r(&now, &tm)) return t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  return t;
}

void SleepMs(int ms) {
  ms = CappedSleep(ms);
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace plat
