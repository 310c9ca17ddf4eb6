/*
 * Checks how an instrument status becomes a JSON object and a CSV row, and how a point in time
 * becomes ISO text. The first two tests share one Russian alpha-mode status, the second
 * overwriting its mode to see what remains without a reading. The CSV numbers and the time are
 * tested through their own formatting functions. The time test changes TZ for the whole process,
 * so it has to put the old setting back before it ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/pc_time.h"
#include "cli/status_json.h"
#include "link/mode.h"

namespace {

InstrumentStatus Russian() {
  InstrumentStatus st;
  st.language = 0;
  st.deviceType = 1;
  st.serialNumber = 777;
  // The date is held as year, month, day, and the title turns it round: 23, 11, 14 comes out as
  // 14/11/23.
  st.madeDate[0] = 23;
  st.madeDate[1] = 11;
  st.madeDate[2] = 14;
  std::snprintf(st.firmwareVersion, sizeof st.firmwareVersion, "3.2");
  st.mode = ModeCode(Mode::Alpha);
  // 12.5 lies above the threshold of 10, which is what sets the alarm.
  st.alphaFlux = 12.5;
  st.alphaThreshold = 10;
  st.statError = 7;
  return st;
}

TEST(StatusJson, RussianTextsComeOutInUtf8) {
  const nlohmann::json j = cli::StatusJson(Russian(), "2026-12-22T09:05:04.123+01:00");
  EXPECT_EQ(j["device"]["title"], "ЛОРН-44КЕ , номер 777 , изготовлен 14/11/23 , версия ПО 3.2");
  EXPECT_EQ(j["device"]["model"], "ЛОРН-44КЕ");
  EXPECT_EQ(j["display"]["unit"], "1/мин•см²");
  EXPECT_EQ(j["display"]["info"], "Дисп. = 7%");
  EXPECT_EQ(j["display"]["text"], "12.50");
  EXPECT_EQ(j["display"]["bar"], 1.0);
  EXPECT_EQ(j["alarm"], true);
  // This unit stays in ASCII whatever the language; only the display part carries the translated
  // one.
  EXPECT_EQ(j["unit"], "1/(min*cm2)");
  EXPECT_EQ(j["language"], "ru");
  // The dump is valid UTF-8 and parses back to the same object.
  EXPECT_EQ(nlohmann::json::parse(j.dump()), j);
}

TEST(StatusJson, ModesOutsideTheListAreNumbersWithoutAReading) {
  InstrumentStatus st = Russian();
  for (int mode : {-1, 5, 9}) {
    SCOPED_TRACE(mode);
    st.mode = mode;
    const nlohmann::json j = cli::StatusJson(st, "t");
    EXPECT_EQ(j["mode"], mode);
    EXPECT_TRUE(j["value"].is_null());
    EXPECT_TRUE(j["unit"].is_null());
    EXPECT_TRUE(j["threshold"].is_null());
    // Value, unit and threshold are empty cells but keep their commas, so later columns do not
    // move. The alarm cell is taken from the JSON, which ties the two outputs together.
    EXPECT_EQ(cli::CsvRow(st, "t"),
              "t," + std::to_string(mode) + ",,,," + (j["alarm"] == true ? "1" : "0") + ",7,0,0");
  }
}

TEST(StatusJson, CsvNumbersArePlainDecimals) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{0, "0"},
               {0.14, "0.14"},
               {-0.5, "-0.5"},
               {2.1e-06, "0.0000021"},
               {3.5e-10, "0.00000000035"},
               {1e21, "1000000000000000000000"},
               {123456789.25, "123456789.25"}};
  for (const Case& c : cases) EXPECT_EQ(cli::PlainDecimal(c.v), c.text);
  // A one and 300 zeros: the result can be far longer than any usual number buffer.
  EXPECT_EQ(cli::PlainDecimal(1e300).size(), 301u);
}

TEST(PcTime, IsoWithMillisecondsAndTheOffset) {
  const char* old = std::getenv("TZ");
  // The text is copied because setenv may invalidate the pointer; afterwards old only tells
  // whether TZ was set at all.
  const std::string saved = old ? old : "";
  // 2026-12-22 08:05:04.123 UTC
  const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797926704123LL));
  // POSIX zone strings count westward, so CET-1 means +01:00 and NST3:30 means -03:30.
  struct Case {
    const char* tz;
    const char* text;
  } cases[] = {{"UTC0", "2026-12-22T08:05:04.123+00:00"},
               {"CET-1", "2026-12-22T09:05:04.123+01:00"},
               {"NST3:30", "2026-12-22T04:35:04.123-03:30"}};
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(cli::PcTimeIso(t), c.text) << c.tz;
  }
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

} // namespace
