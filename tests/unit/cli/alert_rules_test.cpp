#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cli/alert_rules.h"

namespace {

using cli::AlertEvent;
using cli::AlertKind;
using cli::AlertRuleConfig;
using cli::AlertRules;
using cli::AlertSample;

constexpr double kPoll = 0.7;

struct Seen {
  AlertKind kind;
  double t;
  std::string reason;
};

// Feeds one gamma reading per poll from `from` to `to` (seconds), the value
// and alarm given by f(t), collecting every event.
template <class F>
void Feed(AlertRules& r, double from, double to, F f, std::vector<Seen>* out, int mode = 1) {
  for (double t = from; t < to; t += kPoll) {
    AlertSample s;
    s.t = t;
    s.mode = mode;
    s.valid = true;
    bool alarm = false;
    s.value = f(t, &alarm);
    s.alarm = alarm;
    for (const AlertEvent& e : r.Observe(s)) out->push_back({e.kind, e.t, e.reason});
    for (const AlertEvent& e : r.Tick(t + kPoll / 2)) out->push_back({e.kind, e.t, e.reason});
  }
}

std::vector<AlertKind> Kinds(const std::vector<Seen>& v) {
  std::vector<AlertKind> k;
  for (const Seen& s : v) k.push_back(s.kind);
  return k;
}

AlertRuleConfig MeanRule(double above, double clearBelow, double meanS, double clearS) {
  AlertRuleConfig c;
  c.meanRule = true;
  c.above = above;
  c.clearBelow = clearBelow;
  c.meanSeconds = meanS;
  c.clearSeconds = clearS;
  return c;
}

TEST(AlertRules, AReadingHoveringAtTheThresholdMakesOneEpisode) {
  struct Case {
    const char* name;
    AlertRuleConfig c;
  };
  AlertRuleConfig alarm;
  alarm.onInstrumentAlarm = true;
  alarm.clearSeconds = 10;
  const Case cases[] = {{"mean", MeanRule(0.30, 0.25, 3, 10)}, {"instrument alarm", alarm}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    AlertRules r(k.c);
    std::vector<Seen> ev;
    // Quiet, then two minutes just above and just below the threshold,
    // the instrument's alarm flickering with it, then quiet again.
    Feed(
        r, 0, 20,
        [](double, bool* a) {
          *a = false;
          return 0.10;
        },
        &ev);
    Feed(
        r, 20, 140,
        [](double t, bool* a) {
          const bool up = static_cast<long>(t / 2) % 2 == 0;
          *a = up;
          return up ? 0.33 : 0.28;
        },
        &ev);
    Feed(
        r, 140, 200,
        [](double, bool* a) {
          *a = false;
          return 0.10;
        },
        &ev);
    ASSERT_EQ(Kinds(ev), (std::vector<AlertKind>{AlertKind::Start, AlertKind::End}));
    EXPECT_GE(ev[0].t, 20);
    EXPECT_LT(ev[0].t, 26);
    // The end needs the whole clear time of quiet readings after the hover.
    EXPECT_GE(ev[1].t, 140 + 10 - 3 * kPoll);
    EXPECT_LT(ev[1].t, 140 + 3 + 10 + kPoll);
  }
}

TEST(AlertRules, TheMeanIsOfTheLastSecondsAndStartsOnlyOnceTheyAreCovered) {
  // A ramp: 0.01 per second. The mean of the last 10 s at t is
  // about 0.01 * (t - 5); above 0.30 from t = 35.
  AlertRules r(MeanRule(0.30, 0.30, 10, 5));
  std::vector<Seen> ev;
  Feed(
      r, 0, 60, [](double t, bool*) { return 0.01 * t; }, &ev);
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev[0].kind, AlertKind::Start);
  EXPECT_NEAR(ev[0].t, 35, 1.0);

  // A burst right at the start is no mean of ten seconds until ten seconds
  // have been watched: the episode starts then, not at the first block.
  AlertRules burst(MeanRule(0.30, 0.30, 10, 5));
  std::vector<Seen> ev2;
  Feed(
      burst, 0, 2, [](double, bool*) { return 50.0; }, &ev2);
  Feed(
      burst, 2, 30, [](double, bool*) { return 0.1; }, &ev2);
  ASSERT_FALSE(ev2.empty());
  EXPECT_EQ(ev2[0].kind, AlertKind::Start);
  EXPECT_GE(ev2[0].t, 10);
  EXPECT_LT(ev2[0].t, 10 + kPoll);
}

TEST(AlertRules, AnotherModesReadingsNeverCountTowardTheMean) {
  AlertRules r(MeanRule(0.30, 0.25, 3, 3));
  std::vector<Seen> ev;
  // Scan counts are in 1/s: thousands, never a dose rate.
  Feed(
      r, 0, 30, [](double, bool*) { return 2000.0; }, &ev, /*scan*/ 0);
  EXPECT_TRUE(ev.empty());
  // Back in gamma the mean starts over: it needs its 3 s again.
  Feed(
      r, 30, 40, [](double, bool*) { return 0.5; }, &ev);
  ASSERT_EQ(Kinds(ev), (std::vector<AlertKind>{AlertKind::Start}));
  EXPECT_GE(ev[0].t, 33);
}

TEST(AlertRules, RemindersFollowTheirPeriodWhileTheEpisodeLasts) {
  AlertRuleConfig c;
  c.onInstrumentAlarm = true;
  c.clearSeconds = 0;
  c.reminderSeconds = 120;
  AlertRules r(c);
  std::vector<Seen> ev;
  Feed(
      r, 0, 610,
      [](double t, bool* a) {
        *a = t >= 10 && t < 550;
        return 1.0;
      },
      &ev);
  ASSERT_EQ(Kinds(ev),
            (std::vector<AlertKind>{AlertKind::Start, AlertKind::Reminder, AlertKind::Reminder,
                                    AlertKind::Reminder, AlertKind::Reminder, AlertKind::End}));
  for (int i = 1; i <= 4; ++i) EXPECT_NEAR(ev[i].t - ev[0].t, 120.0 * i, kPoll);

  AlertRuleConfig off = c;
  off.reminderSeconds = 0;
  AlertRules quiet(off);
  std::vector<Seen> ev2;
  Feed(
      quiet, 0, 610,
      [](double t, bool* a) {
        *a = t >= 10 && t < 550;
        return 1.0;
      },
      &ev2);
  EXPECT_EQ(Kinds(ev2), (std::vector<AlertKind>{AlertKind::Start, AlertKind::End}));
}

TEST(AlertRules, ALostInstrumentIsOneAlertAndItsReturnAnother) {
  AlertRuleConfig c;
  c.onInstrumentAlarm = true;
  c.clearSeconds = 5;
  c.reminderSeconds = 30;
  c.lostAfterSeconds = 20;
  AlertRules r(c);
  std::vector<Seen> ev;
  Feed(
      r, 0, 10,
      [](double, bool* a) {
        *a = true;
        return 1.0;
      },
      &ev);
  // No block from t = 10: lost once at 30, no reminders while nothing is known.
  for (double t = 10; t < 200; t += 1)
    for (const AlertEvent& e : r.Tick(t)) ev.push_back({e.kind, e.t, e.reason});
  // Back with quiet readings: the episode ends only after 5 s of them.
  Feed(
      r, 200, 210,
      [](double, bool* a) {
        *a = false;
        return 0.1;
      },
      &ev);
  ASSERT_EQ(Kinds(ev), (std::vector<AlertKind>{AlertKind::Start, AlertKind::Lost, AlertKind::Back,
                                               AlertKind::End}));
  EXPECT_NEAR(ev[1].t, 10 - kPoll + 20, 1.0);
  EXPECT_EQ(ev[1].reason, "lost");
  EXPECT_NEAR(ev[2].t, 200, 0.01);
  EXPECT_GE(ev[3].t, 205);
  EXPECT_EQ(ev[3].reason, "alarm");

  AlertRuleConfig none = c;
  none.lostAfterSeconds = 0;
  AlertRules never(none);
  for (double t = 0; t < 1000; t += 10) EXPECT_TRUE(never.Tick(t).empty());
}

TEST(AlertRules, BothTriggersMakeOneEpisodeThatEndsWhenBothAreClear) {
  AlertRuleConfig c = MeanRule(0.30, 0.20, 3, 4);
  c.onInstrumentAlarm = true;
  AlertRules r(c);
  std::vector<Seen> ev;
  // The alarm comes first, the mean follows; the alarm clears while the
  // mean is still between the two values: the episode goes on.
  Feed(
      r, 0, 10,
      [](double, bool* a) {
        *a = false;
        return 0.1;
      },
      &ev);
  Feed(
      r, 10, 30,
      [](double, bool* a) {
        *a = true;
        return 0.5;
      },
      &ev);
  Feed(
      r, 30, 60,
      [](double, bool* a) {
        *a = false;
        return 0.25;
      },
      &ev);
  ASSERT_EQ(Kinds(ev), (std::vector<AlertKind>{AlertKind::Start}));
  EXPECT_EQ(ev[0].reason, "alarm");
  Feed(
      r, 60, 80,
      [](double, bool* a) {
        *a = false;
        return 0.1;
      },
      &ev);
  ASSERT_EQ(Kinds(ev), (std::vector<AlertKind>{AlertKind::Start, AlertKind::End}));
}

} // namespace
