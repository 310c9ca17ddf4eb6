// The station's parts that need no instrument: the exposition's escaping
// and units, the chart's bounds, the listen address.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cli/metrics.h"
#include "cli/station.h"
#include "link/mode.h"

namespace {

// The threshold is fixed at 0.3, so the rate alone decides the alarm: 0.14 stays under it, while
// 0.36 is over it and must give an alarm sample of 1.
InstrumentStatus Gamma(double rate) {
  InstrumentStatus st;
  st.language = 1;
  st.deviceType = 2;
  st.serialNumber = 20417;
  st.mode = ModeCode(Mode::Gamma);
  st.doseRate = rate;
  st.gammaThreshold = 0.3;
  return st;
}

TEST(Metrics, LabelValuesAreEscapedAndEveryLineIsASampleOrAComment) {
  cli::Station station;
  InstrumentStatus st = Gamma(0.14);
  // The bytes set here are 3.2"x\y, a real newline and z. If the newline went out unescaped it
  // would split the sample, and the loop below would meet a line that begins with z.
  std::snprintf(st.firmwareVersion, sizeof st.firmwareVersion, "%s", "3.2\"x\\y\nz");
  station.Connected(20417, "/media/a");
  station.Read(20417, st, true, "2026-12-24T10:00:00.000+00:00");
  const std::string text = cli::MetricsText(station.Views());
  EXPECT_NE(text.find("firmware=\"3.2\\\"x\\\\y\\nz\""), std::string::npos) << text;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Stopping here also keeps the loop finite: with no newline found, end + 1 would wrap round to
    // 0 and the scan would start again.
    ASSERT_NE(end, std::string::npos) << "the last line has no end";
    const std::string line = text.substr(start, end - start);
    // Calling rfind with position 0 tests only the start of the line, so a prefix further along
    // does not count.
    EXPECT_TRUE(line.rfind("# HELP dosedesk_", 0) == 0 || line.rfind("# TYPE dosedesk_", 0) == 0 ||
                line.rfind("dosedesk_", 0) == 0)
        << line;
    start = end + 1;
  }
}

TEST(Metrics, EachModeUnderItsBaseUnitAndOnlyCountersEndInTotal) {
  struct Case {
    int mode;
    const char* series;
    double expected;
  } cases[] = {
      {ModeCode(Mode::Scan), "dosedesk_reading_count_rate_per_second{serial=\"20417\",mode=\"scan\"} 40", 40},
      {ModeCode(Mode::Gamma), "dosedesk_reading_dose_rate_sieverts_per_second{serial=\"20417\",mode=\"gamma\"} ",
       0},
      {ModeCode(Mode::Dose), "dosedesk_reading_dose_sieverts{serial=\"20417\",mode=\"dose\"} ", 0},
      {ModeCode(Mode::Alpha),
       "dosedesk_reading_flux_per_second_per_square_metre{serial=\"20417\",mode=\"alpha\"} 1000",
       0},
      {ModeCode(Mode::Beta),
       "dosedesk_reading_flux_per_second_per_square_metre{serial=\"20417\",mode=\"beta\"} 500", 0},
  };
  // A station of its own for each case keeps an earlier mode's samples out of the text. All the
  // readings are filled in each time, so a series picked for the wrong mode would still have a
  // value and be noticed.
  for (const Case& c : cases) {
    cli::Station station;
    InstrumentStatus st = Gamma(0.36);
    st.mode = c.mode;
    st.countRate = 40;
    st.dose = 2.5;
    st.alphaFlux = 6; // 6 / (min cm2) = 1000 / (s m2)
    // By the same conversion 3 * 10000 / 60 = 500.
    st.betaFlux = 3;
    station.Connected(1, "/x");
    station.Read(20417, st, true, "t");
    const std::string text = cli::MetricsText(station.Views());
    EXPECT_NE(text.find(c.series), std::string::npos) << c.mode << "\n" << text;
    // One reading family only: the current mode's.
    std::size_t families = 0;
    for (std::size_t at = 0; (at = text.find("# TYPE dosedesk_reading_", at)) != std::string::npos;
         ++at)
      ++families;
    EXPECT_EQ(families, 1u) << text;
    // The blank after _total ties the match to the end of the metric's name, and the comparison
    // works both ways: a counter without the suffix fails as surely as a gauge with it.
    for (std::size_t at = 0; (at = text.find("# TYPE ", at)) != std::string::npos; ++at) {
      const std::string line = text.substr(at, text.find('\n', at) - at);
      const bool total = line.find("_total ") != std::string::npos;
      EXPECT_EQ(total, line.find(" counter") != std::string::npos) << line;
    }
  }
  // The gamma value is parsed instead of matched as text, because its last digits depend on
  // rounding. No Connected call comes first: Read alone is enough to give the serial its samples.
  cli::Station station;
  station.Read(20417, Gamma(0.36), true, "t");
  const std::string text = cli::MetricsText(station.Views());
  const std::string series =
      "dosedesk_reading_dose_rate_sieverts_per_second{serial=\"20417\",mode=\"gamma\"} ";
  const std::size_t at = text.find(series);
  ASSERT_NE(at, std::string::npos) << text;
  // 0.36e-6 Sv over 3600 s is 1e-10 Sv/s; stod stops at the newline after the number.
  EXPECT_NEAR(std::stod(text.substr(at + series.size())), 1e-10, 1e-24); // 0.36 uSv/h
  EXPECT_NE(text.find("dosedesk_alarm{serial=\"20417\"} 1\n"), std::string::npos) << text;
}

TEST(Station, TheChartKeepsEachBucketsPeakAndAStaleBlockAddsNothing) {
  cli::Station station;
  station.Connected(20417, "/a");
  for (double v : {0.1, 0.5, 0.2}) station.Read(20417, Gamma(v), true, "t");
  // The 9.0 would be the highest value by far, so a stale block that reached the chart would show
  // as the peak, and one that was counted would make blocks 4.
  station.Read(20417, Gamma(9.0), false, "t"); // read again, not written again
  const auto chart = station.Chart(20417);
  ASSERT_GE(chart.size(), 1u);
  double peak = 0;
  for (const auto& p : chart) peak = std::max(peak, p.value);
  EXPECT_EQ(peak, 0.5);
  EXPECT_LE(chart.size(), 2u); // the three fell in one bucket, or across one boundary
  const auto views = station.Views();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].blocks, 3u);
  EXPECT_TRUE(views[0].up);
  // The view outlives the connection, so index 0 is still there to show the lost instrument.
  station.Disconnected(20417, true);
  EXPECT_FALSE(station.Views()[0].up);
  EXPECT_EQ(station.Views()[0].losses, 1u);
}

} // namespace
