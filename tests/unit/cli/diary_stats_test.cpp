#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "cli/diary_stats.h"

namespace {

using cli::StatsFormat;
using cli::StatsPeriod;
using cli::StatsRow;

StatsRow Row(int mode, double min, double sum, double max, long long n, double doseMsv) {
  StatsRow r;
  r.period = 20443 * 86400LL; // 2025-12-21
  r.mode = mode;
  r.count = n;
  r.valued = n;
  r.min = min;
  r.sum = sum;
  r.max = max;
  r.alarmSeconds = 90;
  r.doseMsv = doseMsv;
  return r;
}

// Golden rows in every unit: a gamma day (uSv/h readings) and a Dose day
// (the diary's mSv cells), with the annual estimate on the gamma total.
TEST(DiaryStats, GoldenRowsInEveryUnit) {
  const StatsRow gamma = Row(1, 0.1, 0.6, 0.3, 3, 0.005);
  const StatsRow dose = Row(2, 0.012, 0.026, 0.014, 2, 0.002);
  StatsRow total = gamma;
  total.period = LLONG_MIN;
  const double annualMsv = 1.7532;
  const struct {
    const char* unit;
    const char* header;
    const char* gamma;
    const char* dose;
    const char* total;
  } cases[] = {
      {nullptr, "period,mode,unit,count,min,mean,max,alarm_s,dose_msv,annual_dose_msv",
       "2025-12-21,gamma,uSv/h,3,0.1,0.2,0.3,90,0.005,",
       "2025-12-21,dose,mSv,2,0.012,0.013,0.014,90,0.002,",
       "all,gamma,uSv/h,3,0.1,0.2,0.3,90,0.005,1.7532"},
      {"uSv/h", "period,mode,unit,count,min,mean,max,alarm_s,dose_usv,annual_dose_usv",
       "2025-12-21,gamma,uSv/h,3,0.1,0.2,0.3,90,5,", "2025-12-21,dose,uSv,2,12,13,14,90,2,",
       "all,gamma,uSv/h,3,0.1,0.2,0.3,90,5,1753.2"},
      {"nSv/h", "period,mode,unit,count,min,mean,max,alarm_s,dose_nsv,annual_dose_nsv",
       "2025-12-21,gamma,nSv/h,3,100,200,300,90,5000,",
       "2025-12-21,dose,nSv,2,12000,13000,14000,90,2000,",
       "all,gamma,nSv/h,3,100,200,300,90,5000,1753200"},
      {"mSv/h", "period,mode,unit,count,min,mean,max,alarm_s,dose_msv,annual_dose_msv",
       "2025-12-21,gamma,mSv/h,3,0.0001,0.0002,0.0003,90,0.005,",
       "2025-12-21,dose,mSv,2,0.012,0.013,0.014,90,0.002,",
       "all,gamma,mSv/h,3,0.0001,0.0002,0.0003,90,0.005,1.7532"},
      {"uR/h", "period,mode,unit,count,min,mean,max,alarm_s,dose_ur,annual_dose_ur",
       "2025-12-21,gamma,uR/h,3,10,20,30,90,500,", "2025-12-21,dose,uR,2,1200,1300,1400,90,200,",
       "all,gamma,uR/h,3,10,20,30,90,500,175320"},
      {"mrem/h", "period,mode,unit,count,min,mean,max,alarm_s,dose_mrem,annual_dose_mrem",
       "2025-12-21,gamma,mrem/h,3,0.01,0.02,0.03,90,0.5,",
       "2025-12-21,dose,mrem,2,1.2,1.3,1.4,90,0.2,",
       "all,gamma,mrem/h,3,0.01,0.02,0.03,90,0.5,175.32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit ? c.unit : "default");
    cli::StatsUnits u;
    if (c.unit) u.rate = u.dose = cli::FindDoseUnit(c.unit);
    ASSERT_NE(u.rate, nullptr);
    EXPECT_EQ(cli::StatsHeader(StatsFormat::Csv, u), std::string(c.header) + "\n");
    EXPECT_EQ(cli::StatsLine(gamma, StatsPeriod::Day, StatsFormat::Csv, nullptr, u),
              std::string(c.gamma) + "\n");
    EXPECT_EQ(cli::StatsLine(dose, StatsPeriod::Day, StatsFormat::Csv, nullptr, u),
              std::string(c.dose) + "\n");
    EXPECT_EQ(cli::StatsLine(total, StatsPeriod::Day, StatsFormat::Csv, &annualMsv, u),
              std::string(c.total) + "\n");
    // JSON keys name the dose unit too.
    const std::string json =
        cli::StatsLine(total, StatsPeriod::Day, StatsFormat::Jsonl, &annualMsv, u);
    const std::string key =
        std::string("\"annual_dose_") + (c.unit ? u.dose->doseKey : "msv") + "\"";
    EXPECT_NE(json.find(key), std::string::npos) << json;
  }
  // Counts and fluxes keep their own units.
  cli::StatsUnits mrem;
  mrem.rate = mrem.dose = cli::FindDoseUnit("mrem/h");
  EXPECT_EQ(
      cli::StatsLine(Row(0, 5, 30, 15, 3, 0), StatsPeriod::Day, StatsFormat::Csv, nullptr, mrem),
      "2025-12-21,scan,1/s,3,5,10,15,90,0,\n");
  EXPECT_EQ(cli::FindDoseUnit("Gy/h"), nullptr);
}

} // namespace
