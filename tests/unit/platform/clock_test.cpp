// The real POSIX clock, read against the C library's own local time. Every
// other test fixes the clock, so only this one sees a wrong field on Linux.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/testing.h"

namespace {

plat::LocalTime FromTm(const std::tm& tm) {
  plat::LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  return t;
}

std::string Text(const plat::LocalTime& t) {
  char s[64];
  std::snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return s;
}

// Sets TZ for the test and puts the old value back.
class WithZone {
 public:
  explicit WithZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~WithZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(PosixClock, ReadsTheLocalTimeOfTheCLibrary) {
  plat::SetClockOverride(nullptr);
  // Zones given by rule, so no zone database is needed: one on UTC, one
  // ahead by a part-hour, one behind, so a clock that reads UTC or drops the
  // minutes of the offset shows.
  const struct {
    const char* zone;
    long offsetSeconds; // east of UTC
  } zones[] = {{"UTC0", 0}, {"XIST-5:30", 5 * 3600 + 1800}, {"XNST+3:30", -(3 * 3600 + 1800)}};
  for (const auto& zc : zones) {
    SCOPED_TRACE(zc.zone);
    WithZone z(zc.zone);
    // A second may tick between the reads: the clock must match one side.
    const std::time_t before = std::time(nullptr);
    const plat::LocalTime got = plat::ReadLocalClock();
    const std::time_t after = std::time(nullptr);
    std::tm tmBefore{}, tmAfter{};
    ASSERT_NE(localtime_r(&before, &tmBefore), nullptr);
    ASSERT_NE(localtime_r(&after, &tmAfter), nullptr);
    ASSERT_EQ(tmBefore.tm_gmtoff, zc.offsetSeconds); // the zone took effect
    const std::string seen = Text(got);
    EXPECT_TRUE(seen == Text(FromTm(tmBefore)) || seen == Text(FromTm(tmAfter)))
        << "clock " << seen << ", C library " << Text(FromTm(tmBefore)) << " .. "
        << Text(FromTm(tmAfter));
    EXPECT_GE(got.month, 1);
    EXPECT_LE(got.month, 12);
  }
}

} // namespace
