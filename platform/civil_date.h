// Calendar arithmetic on the proleptic Gregorian calendar, with no time
// zone: the diary's dates, the report's axis, the instrument's clock and the
// PC's UTC offset all count days the same way.
#pragma once

namespace plat {

// Days since 1970-01-01 of a civil date. Months outside 1..12 carry into the
// year and days beyond the month into the next ones, so any field the
// instrument reports still gives a number.
long long DaysFromCivil(long long year, long long month, long long day);

struct CivilDate {
  long long year = 1970;
  int month = 1, day = 1;
};
// The date `days` after 1970-01-01 (negative: before it).
CivilDate CivilFromDays(long long days);

// 28..31; 0 for a month outside 1..12.
int DaysInMonth(long long year, int month);
// A date that exists: month 1..12, day 1..DaysInMonth.
bool IsCivilDate(long long year, int month, int day);

} // namespace plat
