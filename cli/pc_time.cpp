#include "cli/pc_time.h"

#include "platform/civil_date.h"
#include "platform/clock.h"
#include "platform/strformat.h"

namespace cli {

std::string PcTimeIso(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const long long ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  long long secs = ms / 1000, milli = ms % 1000;
  if (milli < 0) {
    milli += 1000;
    --secs;
  }
  plat::LocalTime tm; // stays zero where the system cannot tell the local time
  (void)plat::LocalTimeAt(secs, &tm);
  // The offset is the local civil time read as UTC minus the real instant;
  // this works where the C library's "%z" does not give an offset.
  const long long localAsUtc = plat::DaysFromCivil(tm.year, tm.month, tm.day) * 86400 +
                               tm.hour * 3600 + tm.minute * 60 + tm.second;
  long long offMin = (localAsUtc - secs) / 60;
  const char sign = offMin < 0 ? '-' : '+';
  if (offMin < 0) offMin = -offMin;
  return StrFormat("%04d-%02d-%02dT%02d:%02d:%02d.%03lld%c%02lld:%02lld", tm.year, tm.month, tm.day,
                   tm.hour, tm.minute, tm.second, milli, sign, offMin / 60, offMin % 60);
}

} // namespace cli
