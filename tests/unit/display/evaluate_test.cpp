// Judging a reading against its threshold and formatting it for the panel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "display/evaluate.h"
#include "text/texts.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// Builds a status whose calibration changes nothing: up to 1e9 the background is multiplied by 1,
// so tests can read the raw number in the text. A background above 1e9 takes the cubic branch
// instead.
InstrumentStatus Status(int mode, int language = 1, int deviceType = 0) {
  InstrumentStatus st;
  st.mode = mode;
  st.language = language;
  st.deviceType = deviceType;
  st.calibBreak = 1e9; // linear unless a case says otherwise
  st.calibLinear = 1;
  st.alphaFactor = 1;
  st.betaFactor = 1;
  return st;
}

// Both outputs of an evaluation. The alarm part carries history from call to call, so a test
// reuses one Result when transitions matter and takes a new one when they must not.
struct Result {
  ReadingDisplay d;
  AlarmState a;
};

void Eval(Result& r, double value, double threshold, const InstrumentStatus& st) {
  EvaluateReading(value, threshold, st, r.d, r.a);
}

// The panel's texts are CP1251 bytes; converting them lets the expected Russian strings stand in
// this source as UTF-8.
std::string Utf8(const char* cp) { return Cp1251ToUtf8(cp); }

TEST(ReadingSource, EachModeItsValueThresholdAndTitle) {
  InstrumentStatus st;
  // Every field gets a number of its own, so picking a wrong one shows up: mode 3 must give
  // alphaFlux 4 against alphaThreshold 40.
  st.countRate = 1, st.doseRate = 2, st.dose = 3, st.alphaFlux = 4, st.betaFlux = 5;
  st.scanThreshold = 10, st.gammaThreshold = 20, st.doseThreshold = 30;
  st.alphaThreshold = 40, st.betaThreshold = 50;
  struct Case {
    int mode;
    double value, threshold;
    int title;
  } cases[] = {{0, 1, 10, 4}, {1, 2, 20, 0}, {2, 3, 30, 1}, {3, 4, 40, 3}, {4, 5, 50, 2}};
  for (const Case& c : cases) {
    st.mode = c.mode;
    ReadingSourceRow row = ReadingSource(st);
    EXPECT_TRUE(row.valid);
    EXPECT_EQ(row.value, c.value);
    EXPECT_EQ(row.threshold, c.threshold);
    EXPECT_EQ(row.titleEntry, c.title);
  }
  // Just below the range, just above it, and far outside: such a mode has no source, and only the
  // valid flag is looked at.
  for (int mode : {-1, 5, 99}) {
    st.mode = mode;
    EXPECT_FALSE(ReadingSource(st).valid) << mode;
  }
}

// Texts and unit of one reading; background 0 unless given.
TEST(RangeReading, FormatsUnitsAndRanging) {
  struct Case {
    int mode, deviceType;
    // Both numbers are divided by the same power of a thousand. A reading of 1500 with background
    // 200 becomes 1.50 and 0.20 in the next unit, so the two lines can be compared directly.
    double value, background;
    // Decimals shrink as the ranged number grows: 5.5 shows two, 55 one and 123 none, padded to
    // four characters. In modes 1 and 2 the background takes over the reading's decimals, so
    // 12.345 beside 55 prints as 12.3.
    const char* valueText;
    // The unit's entry goes up by one per division by a thousand. The step comes just before 1000:
    // 999.8 stays in entry 32, while 999.9 moves to 33.
    int unitEntry;
    int areaUnit;
    const char* backgroundText;
  } cases[] = {
      {1, 0, 999.8, 0, "1000", 32, 0, "BKG = 0"},
      {1, 0, 999.9, 0, "1.00", 33, 0, "BKG = 0.00"},
      {1, 0, 1.23e6, 0, "1.23", 34, 0, "BKG = 0.00"},
      {1, 0, 0.5, 0, "0.50", 32, 0, "BKG = 0.00"},
      {1, 5, 0.5, 0, "0.500", 32, 0, "BKG = 0.00"},
      {1, 5, 5.5, 0, "5.50", 32, 0, "BKG = 0.00"},
      {1, 5, 999.9, 0, "1.000", 33, 0, "BKG = 0.00"}, // 0.9999 ranged: below 1
      {1, 0, 1500, 200, "1.50", 33, 0, "BKG = 0.20"},
      {1, 0, 55, 12.345, "55.0", 32, 0, "BKG = 12.3"},
      {1, 0, 123, 7, " 123", 32, 0, "BKG = 7"},
      {1, 0, -2, 0, "0.00", 32, 0, "BKG = 0.00"},
      {2, 0, 12.345, 50, "12.3", 35, 0, "BKG = 0.0"}, // no background in Dose
      {2, 0, 5, 50, "5.00", 35, 0, "BKG = 0.00"},
      {2, 0, 2.5e3, 0, "2.50", 36, 0, "BKG = 0.00"},
      {2, 0, 2.5e6, 0, "2.50", 37, 0, "BKG = 0.00"},
      {0, 0, 37, 12.5, "37", 39, 0, "BKG = 12.50"},
      {0, 0, 5000, 0, "5000", 39, 0, "BKG = 0.00"},
      {3, 0, 3.456, 2, "3.46", 38, 1, "BKG = 2.00"},
      {3, 0, 5000, 0, "5000.00", 38, 1, "BKG = 0.00"},
      {4, 0, 0.004, 0, "0.00", 38, 1, "BKG = 0.00"},
      // Beyond the last unit the reading stays in Sv/h and Sv.
      {1, 0, 1.5e9, 3e8, "1500", 34, 0, "BKG = 300"},
      {2, 0, 2.5e12, 0, "2500000", 37, 0, "BKG = 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " value " << c.value);
    InstrumentStatus st = Status(c.mode, 1, c.deviceType);
    st.background = c.background;
    // The texts alone, as the terminal program takes them: no threshold, no alarm state.
    ReadingTexts t;
    RangeReading(c.value, st, t);
    EXPECT_STREQ(t.valueText, c.valueText);
    EXPECT_STREQ(t.unitText, GetUiText(c.unitEntry, 1));
    EXPECT_EQ(t.areaUnit, c.areaUnit);
    EXPECT_STREQ(t.backgroundText, c.backgroundText);
  }
}

TEST(EvaluateReading, RussianPrefixAndUnits) {
  InstrumentStatus st = Status(1, 0);
  // The reading of 2000 moves one unit up and takes the background along: 0.25 / 1000 = 0.00025,
  // which prints as 0.00.
  st.background = 0.25;
  Result r;
  Eval(r, 2000, 1, st);
  EXPECT_EQ(Utf8(r.d.backgroundText), "Фон = 0.00");
  EXPECT_EQ(Utf8(r.d.unitText), "мЗв/ч");
  st.mode = 3;
  Eval(r, 1, 1, st);
  EXPECT_EQ(Utf8(r.d.unitText), "1/мин•см");
  // Any language but 0 is English, negative ones too.
  st.language = -3;
  Eval(r, 1, 1, st);
  // The literal is split because a hex escape takes in every hex digit that follows: in one piece,
  // the "c" of "cm" would become part of \x95.
  EXPECT_STREQ(r.d.unitText,
               "1/min\x95"
               "cm");
  EXPECT_EQ(std::string(r.d.backgroundText).substr(0, 6), "BKG = ");
}

TEST(EvaluateReading, UnitDoesNotDependOnThePreviousReading) {
  InstrumentStatus st = Status(1);
  Result r;
  Eval(r, 1, 10, st);
  EXPECT_STREQ(r.d.unitText, "uSv/h");
  Eval(r, 5e12, 10, st); // four steps' worth
  EXPECT_STREQ(r.d.unitText, "Sv/h");
  EXPECT_STREQ(r.d.valueText, "5000000");
  // Follows a reading that ended in the highest unit. Ranging has to start again from uSv/h; going
  // on from Sv/h would give a wrong unit for 2e3.
  Eval(r, 2e3, 10, st);
  EXPECT_STREQ(r.d.unitText, "mSv/h");
}

TEST(EvaluateReading, BackgroundCalibration) {
  struct Case {
    int mode;
    // Up to and including brk the background is s times linear, above it the cubic with c0 to c3.
    // Alpha and Beta then multiply by their factor: 10 * 2 * 0.5 = 10 in the first Alpha row. In
    // the cancelling row, adding 1 to -1e16 first would round the 1 away and print 0.00.
    double s, brk, linear, c0, c1, c2, c3, alpha, beta;
    const char* backgroundText;
  } cases[] = {
      {1, 10, 10, 2, 0, 0, 0, 0, 1, 1, "BKG = 20.00"}, // at the break: linear
      {1, 11, 10, 2, 0, 0, 0, 1, 1, 1, "BKG = 1331.00"}, // above it: cubic
      {1, 2, 1, 0, 1, 2, 3, 4, 1, 1, "BKG = 49.00"}, // 32 + 12 + 4 + 1
      {3, 10, 10, 2, 0, 0, 0, 0, 0.5, 9, "BKG = 10.00"}, // alpha factor
      {4, 10, 10, 2, 0, 0, 0, 0, 9, 0.25, "BKG = 5.00"}, // beta factor
      {0, 10, 5, 2, 7, 7, 7, 7, 9, 9, "BKG = 10.00"}, // Scan shows the raw rate
      {2, 10, 5, 2, 7, 7, 7, 7, 9, 9, "BKG = 0.00"}, // Dose shows none
      // The cube and square terms cancel before the small linear term is added.
      {1, 1, 0.5, 0, 0, 1, -1e16, 1e16, 1, 1, "BKG = 1.00"},
      {1, -3, 10, 2, 0, 0, 0, 0, 1, 1, "BKG = -6.00"}, // a negative one is shown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backgroundText);
    InstrumentStatus st = Status(c.mode);
    st.background = c.s;
    st.calibBreak = c.brk;
    st.calibLinear = c.linear;
    st.calibC0 = c.c0, st.calibC1 = c.c1, st.calibC2 = c.c2, st.calibC3 = c.c3;
    st.alphaFactor = c.alpha, st.betaFactor = c.beta;
    Result r;
    // A reading of 1 causes no unit step and two decimals, so the background is printed undivided.
    Eval(r, 1, 10, st);
    EXPECT_STREQ(r.d.backgroundText, c.backgroundText);
  }
}

TEST(EvaluateReading, AlarmAndBar) {
  // The alarm needs a value strictly above the threshold; equal is not enough. The bar is value
  // over threshold, held between 0 and 1. A threshold of 0.001 or less gives a full bar without
  // that quotient, while 0.002 still gives 0.001 / 0.002 = 0.5. A NaN value behaves like 0: no
  // alarm against 1, but an alarm against -1.
  struct Case {
    double value, threshold;
    int alarm;
    double bar;
  } cases[] = {
      {-2, 1, 0, 0},   {1, 1, 0, 1},       {3, 1, 1, 1},          {0.5, 2, 0, 0.25},
      {0, 0, 0, 1},    {0.1, 0, 1, 1},     {0.0005, 0.001, 0, 1}, {0.001, 0.002, 0, 0.5},
      {5, -1, 1, 1},   {0, -1, 1, 1},      {kNaN, 1, 0, 0},       {kNaN, -1, 1, 1},
      {1, kNaN, 0, 1}, {kInf, kInf, 0, 1}, {kInf, 1, 1, 1},       {1, kInf, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " against " << c.threshold);
    Result r;
    Eval(r, c.value, c.threshold, Status(1));
    EXPECT_EQ(r.a.alarmActive.load(), c.alarm);
    // Exact comparison is sound here because the expected fractions, 0.25 and 0.5 among them, are
    // exact in binary.
    EXPECT_EQ(r.d.barFraction, c.bar);
  }
}

TEST(EvaluateReading, AlarmChangeIsSetOnBothTransitionsAndNeverCleared) {
  Result r;
  InstrumentStatus st = Status(1);
  // Against a threshold of 1 these go below, above, above, below, so only the second and the last
  // evaluation cross it.
  const double values[] = {0.5, 2, 3, 0.5};
  const int changed[] = {0, 1, 0, 1};
  for (int i = 0; i < 4; ++i) {
    Eval(r, values[i], 1, st);
    EXPECT_EQ(r.a.alarmChanged, changed[i]) << "evaluation " << i;
    r.a.alarmChanged = 0; // what the crossing record does
  }
  // Left pending, the event survives later evaluations in either state.
  Eval(r, 5, 1, st);
  Eval(r, 5, 1, st);
  EXPECT_EQ(r.a.alarmChanged, 1);
  // A second crossing before anyone has taken the first. The flag does not count, so both look
  // like one change, and lastAlarmState tells which side the reading is on now.
  Eval(r, 0, 1, st);
  EXPECT_EQ(r.a.alarmChanged, 1);
  EXPECT_EQ(r.a.lastAlarmState, 0);
}

TEST(EvaluateReading, NoNegativeZero) {
  InstrumentStatus st = Status(1);
  st.calibLinear = -1; // 0 times a negative factor
  Result r;
  // Both numbers come out as minus zero, which printf would show as -0.00.
  Eval(r, -0.0, 1, st);
  EXPECT_STREQ(r.d.valueText, "0.00");
  EXPECT_STREQ(r.d.backgroundText, "BKG = 0.00");
}

TEST(EvaluateReading, OversizeTextsFallBackToExponentForm) {
  struct Case {
    int mode;
    // A text may have 31 characters before its terminating zero. The prefix "BKG = " and two
    // decimals use up nine of them, so a background of 1e25 with its 26 digits is already too
    // long, although a bare reading of 1e30 still fits.
    double value, background;
    const char* valueText;
    const char* backgroundText;
  } cases[] = {
      // 31 digits still fit the slot, 32 do not.
      {0, 1e30, 0, "1000000000000000019884624838656", "BKG = 0.00"},
      {0, 2e31, 0, "2.000e+31", "BKG = 0.00"},
      {0, 1, 1e25, "1", "BKG = 1.000e+25"},
      {3, 1e300, -1e308, "1.000e+300", "BKG = -1.000e+308"},
      {1, 1e308, 0, "1.000e+302", "BKG = 0"},
      {1, kInf, kInf, " inf", "BKG = 0"}, // 0 times infinity in the cubic: NaN
      {1, kNaN, kNaN, "0.00", "BKG = 0.00"},
      {2, 1.797e308, 0, "1.797e+302", "BKG = 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.valueText);
    InstrumentStatus st = Status(c.mode);
    st.background = c.background;
    Result r;
    Eval(r, c.value, 1, st);
    EXPECT_STREQ(r.d.valueText, c.valueText);
    EXPECT_STREQ(r.d.backgroundText, c.backgroundText);
  }
}

TEST(EvaluateReading, EveryTextStaysInItsSlot) {
  const double values[] = {0,     1e-300, 999.9, 1e15,  1e22, 1e23,  1e100,
                           1e308, -1e308, kInf,  -kInf, kNaN, 5e-324};
  // Runs past the valid modes at both ends: even a mode without a source must leave three
  // terminated texts and a usable bar.
  for (int mode = -1; mode <= 5; ++mode)
    for (int lang : {0, 1})
      for (int dt : {0, 5})
        for (double v : values)
          for (double bg : values) {
            InstrumentStatus st = Status(mode, lang, dt);
            st.background = bg;
            Result r;
            for (char* slot : {r.d.valueText, r.d.unitText, r.d.backgroundText})
              std::memset(slot, 0x7F, kSlot); // no stale zero to rely on
            Eval(r, v, 1, st);
            for (const char* text : {r.d.valueText, r.d.unitText, r.d.backgroundText}) {
              ASSERT_LT(strnlen(text, kSlot), static_cast<size_t>(kSlot))
                  << "mode " << mode << " value " << v << " background " << bg;
            }
            // The two bounds also rule out NaN, for which both comparisons are false.
            ASSERT_GE(r.d.barFraction, 0);
            ASSERT_LE(r.d.barFraction, 1);
          }
}

} // namespace
