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

// The C library's own text of a local time: the oracle, apart from any
// field-by-field copy the clock makes.
std::string Text(const std::tm& tm) {
  char s[64];
  return std::strftime(s, sizeof s, "%Y-%m-%d %H:%M:%S", &tm) ? s : "(strftime failed)";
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
    EXPECT_TRUE(seen == Text(tmBefore) || seen == Text(tmAfter))
        << "clock " << seen << ", C library " << Text(tmBefore) << " .. " << Text(tmAfter);
    EXPECT_GE(got.month, 1);
    EXPECT_LE(got.month, 12);
  }
}

TEST(PosixClock, LocalTimeAtAMomentFollowsTheZone) {
  // The start of 1970 and the last second of a leap day, in the same rule
  // zones: the offset moves the date across midnight both ways.
  const struct {
    const char* zone;
    long long epochSeconds;
    const char* want;
  } cases[] = {
      {"UTC0", 0, "1970-01-01 00:00:00"},
      {"XIST-5:30", 0, "1970-01-01 05:30:00"},
      {"XNST+3:30", 0, "1969-12-31 20:30:00"},
      {"UTC0", 1709251199, "2024-02-29 23:59:59"},
      {"XIST-5:30", 1709251199, "2024-03-01 05:29:59"},
      {"XNST+3:30", 1709251199, "2024-02-29 20:29:59"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " at " + std::to_string(c.epochSeconds));
    WithZone z(c.zone);
    plat::LocalTime t;
    ASSERT_TRUE(plat::LocalTimeAt(c.epochSeconds, &t));
    EXPECT_EQ(Text(t), c.want);
  }
}

} // namespace
