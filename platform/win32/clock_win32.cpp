// Clock and sleep on Windows.
#include <windows.h>

#include <ctime>

#include "platform/clock.h"
#include "platform/common/clock_override.h"

namespace plat {

LocalTime ReadLocalClock() {
  LocalTime t;
  if (ClockOverridden(&t)) return t;
  SYSTEMTIME st;
  GetLocalTime(&st);
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  return t;
}

bool LocalTimeAt(long long epochSeconds, LocalTime* out) {
  const std::time_t tt = static_cast<std::time_t>(epochSeconds);
  std::tm tm{};
  // The Microsoft form takes the result first and returns nonzero for a time it cannot convert,
  // such as a negative one; *out then stays untouched.
  if (localtime_s(&tm, &tt) != 0) return false;
  *out = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  return true;
}

void SleepMs(int ms) {
  ms = CappedSleep(ms);
  // Sleep takes an unsigned count: -1 cast to DWORD would be INFINITE, so negatives become 0.
  Sleep(ms < 0 ? 0 : static_cast<DWORD>(ms));
}

} // namespace plat
