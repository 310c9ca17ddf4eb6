// Clock and sleep on Windows.
#include <windows.h>

#include "platform/clock.h"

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

void SleepMs(int ms) {
  ms = CappedSleep(ms);
  Sleep(ms < 0 ? 0 : static_cast<DWORD>(ms));
}

} // namespace plat
