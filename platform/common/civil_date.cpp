/*
 * Converts between dates and day numbers in integer arithmetic, by way of 400-year eras of 146097
 * days, and tells which dates exist.
 */
#include "platform/civil_date.h"

namespace plat {

// After H. Hinnant's days_from_civil / civil_from_days: years are counted
// from March, so the leap day is the last day of its year.
long long DaysFromCivil(long long y, long long m, long long d) {
  // Month 14 of 1970 becomes February 1971. Month 0 leaves a remainder of 0 here and becomes
  // December of the year before.
  y += (m - 1) / 12;
  m = (m - 1) % 12 + 1;
  if (m <= 0) {
    m += 12;
    --y;
  }
  y -= m <= 2;
  // Division truncates towards zero, so a negative year is shifted by 399 to round down, which
  // keeps yoe within 0..399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  // Day of the year from 1 March: 1 April gives (153 * 1 + 2) / 5 + 1 - 1 = 31.
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate CivilFromDays(long long z) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  CivilDate c;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2);
  return c;
}

int DaysInMonth(long long year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A month outside 1..12 has 0 days, so no day passes.
bool IsCivilDate(long long year, int month, int day) {
  return day >= 1 && day <= DaysInMonth(year, month);
}

} // namespace plat
