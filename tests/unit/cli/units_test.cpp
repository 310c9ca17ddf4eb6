#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "cli/status_json.h"
#include "cli/units.h"
#include "link/mode.h"

namespace {

InstrumentStatus Gamma() {
  InstrumentStatus st;
  st.language = 1;
  st.mode = ModeCode(Mode::Gamma);
  st.doseRate = 0.15;
  st.gammaThreshold = 0.3;
  st.dose = 0.37;
  st.statError = 20;
  st.measureTime = 4;
  return st;
}

// Golden rows in every unit: the reading, its threshold and the dose
// column, and the header's dose column named by the unit.
TEST(Units, WatchRowsAndStatusObjectsInEveryUnit) {
  const struct {
    const char* unit;
    const char* header;
    const char* row;
    double value, threshold, dose;
  } cases[] = {
      {"uSv/h", "dose_usv", "T,gamma,0.15,uSv/h,0.3,0,20,0.37,4", 0.15, 0.3, 0.37},
      {"nSv/h", "dose_nsv", "T,gamma,150,nSv/h,300,0,20,370,4", 150, 300, 370},
      {"mSv/h", "dose_msv", "T,gamma,0.00015,mSv/h,0.0003,0,20,0.00037,4", 0.00015, 0.0003,
       0.00037},
      {"uR/h", "dose_ur", "T,gamma,15,uR/h,30,0,20,37,4", 15, 30, 37},
      {"mrem/h", "dose_mrem", "T,gamma,0.015,mrem/h,0.03,0,20,0.037,4", 0.015, 0.03, 0.037},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit);
    const cli::DoseUnit* u = cli::FindDoseUnit(c.unit);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(cli::CsvHeader(u), std::string("time,mode,value,unit,threshold,alarm,stat_error,") +
                                     c.header + ",measure_time_s");
    EXPECT_EQ(cli::CsvRow(Gamma(), "T", u), c.row);
    const nlohmann::json j = cli::StatusJson(Gamma(), "T", u);
    EXPECT_EQ(j["value"], c.value);
    EXPECT_EQ(j["threshold"], c.threshold);
    EXPECT_EQ(j["dose"], c.dose);
    EXPECT_EQ(j["unit"], u->rate);
    EXPECT_EQ(j["doseUnit"], u->dose);
    EXPECT_EQ(j["alarm"], false);
  }
  // Without a unit: the instrument's own, and the header as it always was.
  EXPECT_EQ(cli::CsvHeader(nullptr), cli::kCsvHeader);
  EXPECT_EQ(cli::CsvRow(Gamma(), "T"), "T,gamma,0.15,uSv/h,0.3,0,20,0.37,4");
  EXPECT_FALSE(cli::StatusJson(Gamma(), "T").contains("doseUnit"));

  // Dose mode reads the dose in the dose unit; a count rate keeps its own.
  InstrumentStatus dose = Gamma();
  dose.mode = ModeCode(Mode::Dose);
  dose.doseThreshold = 1;
  const cli::DoseUnit* mrem = cli::FindDoseUnit("mrem/h");
  EXPECT_EQ(cli::CsvRow(dose, "T", mrem), "T,dose,0.037,mrem,0.1,0,20,0.037,4");
  InstrumentStatus scan = Gamma();
  scan.mode = ModeCode(Mode::Scan);
  scan.countRate = 42;
  scan.scanThreshold = 250;
  EXPECT_EQ(cli::CsvRow(scan, "T", mrem), "T,scan,42,1/s,250,0,20,0.037,4");
}

// The diary's cells convert by moving the point: exact, the diary's digits
// kept, never an exponent, and always a number a reader takes.
TEST(Units, ShiftDecimalMovesThePointOnly) {
  const struct {
    const char* in;
    int by;
    const char* out;
  } cases[] = {
      {"0.120", 3, "120"},     {"0.120", 2, "12.0"},  {"0.120", 0, "0.120"},
      {"0.12", -3, "0.00012"}, {"25", -1, "2.5"},     {"25", -3, "0.025"},
      {"25", 2, "2500"},       {"0", 6, "0"},         {"0.00", 3, "0"},
      {"0.00", -3, "0.00000"}, {"-0.001", 3, "-1"},   {"-0.001", 2, "-0.1"},
      {"123456.79", -3, "123.45679"}, {"123456.79", 3, "123456790"}, {"14.000", 5, "1400000"},
      {"10", -1, "1.0"},       {"10", -2, "0.10"},    {"0.5", 1, "5"},
  };
  for (const auto& c : cases) {
    char buf[64];
    const std::string got(buf, cli::ShiftDecimal(c.in, c.by, buf));
    EXPECT_EQ(got, c.out) << c.in << " by " << c.by;
  }
}

} // namespace
