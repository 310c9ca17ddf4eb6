/*
 * Checks the conversion between calendar dates and day numbers counted from 1970-01-01, first
 * against the C library and then on hand-picked dates. DaysFromCivil accepts days and months out
 * of range and carries them over, while IsCivilDate rejects such dates.
 */
#include "platform/civil_date.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(CivilDate, DaysAgreeWithTheCLibraryAcrossEveryMonthEnd) {
  // timegm is the independent reference: every day from 1899 to 2101 (the
  // ends of February in leap, common and century years among them).
  for (long long y = 1899; y <= 2101; ++y) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= plat::DaysInMonth(y, m); ++d) {
        std::tm tm{};
        tm.tm_year = static_cast<int>(y - 1900);
        tm.tm_mon = m - 1;
        tm.tm_mday = d;
        // timegm reads the fields as UTC, so the time is an exact multiple of 86400 and dates
        // before 1970 divide without rounding.
        const long long want = static_cast<long long>(timegm(&tm)) / 86400;
        ASSERT_EQ(plat::DaysFromCivil(y, m, d), want) << y << "-" << m << "-" << d;
        const plat::CivilDate back = plat::CivilFromDays(want);
        ASSERT_EQ(back.year, y);
        ASSERT_EQ(back.month, m);
        ASSERT_EQ(back.day, d);
      }
      // The day after the month's last is the next month's first.
      ASSERT_EQ(plat::DaysFromCivil(y, m, plat::DaysInMonth(y, m) + 1),
                plat::DaysFromCivil(y, m + 1, 1));
    }
  }
}

TEST(CivilDate, FieldsOutOfRangeCarry) {
  EXPECT_EQ(plat::DaysFromCivil(1970, 1, 1), 0);
  // 30 years of 365 days are 10950, plus 7 leap days, plus 60 for January and February 2000.
  EXPECT_EQ(plat::DaysFromCivil(2000, 3, 1), 11017);
  EXPECT_EQ(plat::DaysFromCivil(2024, 13, 1), plat::DaysFromCivil(2025, 1, 1));
  // Month 0 is December of the year before.
  EXPECT_EQ(plat::DaysFromCivil(2024, 0, 31), plat::DaysFromCivil(2023, 12, 31));
  EXPECT_EQ(plat::DaysFromCivil(2024, 2, 30), plat::DaysFromCivil(2024, 3, 1));
  EXPECT_EQ(plat::DaysFromCivil(2023, 2, 29), plat::DaysFromCivil(2023, 3, 1));
}

// 2000 has a 29 February because 400 divides it; 2100 has none.
TEST(CivilDate, WhichDatesExist) {
  struct Case {
    long long y;
    int m, d;
    bool real;
  } cases[] = {
      {2024, 2, 29, true},  {2023, 2, 29, false}, {2000, 2, 29, true},  {2100, 2, 29, false},
      {2026, 2, 31, false}, {2026, 4, 30, true},  {2026, 4, 31, false}, {2026, 12, 31, true},
      {2026, 13, 1, false}, {2026, 0, 1, false},  {2026, 1, 0, false},  {2026, 1, 32, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plat::IsCivilDate(c.y, c.m, c.d), c.real) << c.y << "-" << c.m << "-" << c.d;
}

} // namespace
