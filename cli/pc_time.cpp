#include "cli/pc_time.h"

#include <cstdio>
#include <ctime>

#include "platform/civil_date.h"

namespace cli {

std::string PcTimeIso(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const long long ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  long long secs = ms / 1000, milli = ms % 1000;
  if (milli < 0) {
    milli += 1000;
    --secs;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &tt);
#else
  localtime_r(&tt, &tm);
#endif
  // The offset is the local civil time read as UTC minus the real instant;
  // this works where the C library's "%z" does not give an offset.
  const long long localAsUtc = plat::DaysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) * 86400 +
                               tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  long long offMin = (localAsUtc - secs) / 60;
  const char sign = offMin < 0 ? '-' : '+';
  if (offMin < 0) offMin = -offMin;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lld%c%02lld:%02lld",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                milli, sign, offMin / 60, offMin % 60);
  return buf;
}

} // namespace cli
