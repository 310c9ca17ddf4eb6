// diary stats: per period of the diary's local time (hour, day, month) and
// per mode the records' count, min, mean and max, the time in alarm and the
// dose received; over the whole range an annual dose estimate. One pass over
// the records in bounded memory: a period's row goes out once the records
// have moved past it.
#pragma once
#include <climits>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "cli/units.h"
#include "diary/reader.h"
#include "link/mode.h"

namespace cli {

enum class StatsPeriod { Hour, Day, Month };

// An interval longer than this after a red record is a pause of the diary,
// not time in alarm.
inline constexpr long long kAlarmPause = 3600;
// Periods kept open at once: records a little out of order (the PC's clock
// set back) still land in their period; far older ones make a second row.
inline constexpr std::size_t kOpenPeriods = 256;

struct StatsRow {
  long long period = 0; // its start, local seconds from 1970-01-01 (LLONG_MIN: the whole range)
  int mode = -1; // a code of the mode table; -1 for records without a mode
  long long count = 0;
  long long valued = 0; // records with a value
  double min = 0, max = 0, sum = 0;
  long long alarmSeconds = 0;
  double doseMsv = 0; // the dose column's increase seen at these records
  double Mean() const { return valued ? sum / static_cast<double>(valued) : 0; }
};

class DiaryStats {
 public:
  using Emit = std::function<void(const StatsRow&)>;
  // Records before `from` or at or after `to` (local seconds) are left out.
  DiaryStats(StatsPeriod by, long long from, long long to, Emit emit);
  // Every record, in the file's order.
  void Add(const DiaryRecord& r);
  // The rows still open, in order; then the totals are complete.
  void Finish();

  const StatsRow& total(int mode) const { return totals_[mode + 1]; }
  // The mean gamma dose rate (uSv/h) over a year, in mSv; false without
  // gamma readings.
  bool AnnualDoseMsv(double* msv) const;

  long long PeriodStart(long long seconds) const;

 private:
  void Flush(std::size_t keep);
  StatsRow& Row(long long period, int mode);

  StatsPeriod by_;
  long long from_, to_;
  Emit emit_;
  std::map<std::pair<long long, int>, StatsRow> open_;
  StatsRow totals_[kModeCount + 1];
  // The record before, in range: where its alarm time and the dose's increase go.
  bool hasPrev_ = false;
  bool prevAlarm_ = false;
  long long prevT_ = 0, prevPeriod_ = 0;
  int prevMode_ = -1, prevTitle_ = -2;
  bool prevHasDose_ = false;
  double prevDose_ = 0;
};

enum class StatsFormat { Text, Csv, Jsonl };
// The units the figures are given in: gamma readings in `rate`, doses (the
// dose column and Dose rows) in `dose`'s dose unit. By default uSv/h and,
// as the diary keeps it, mSv.
struct StatsUnits {
  const DoseUnit* rate = &kDoseUnits[0];
  const DoseUnit* dose = &kDoseUnits[2];
};
// The lines before the rows ("" for JSONL). CSV columns:
// period,mode,unit,count,min,mean,max,alarm_s,dose_<unit>,annual_dose_<unit>
std::string StatsHeader(StatsFormat f, const StatsUnits& u);
// One row with its line end. annualMsv: the estimate, on the gamma row of
// the whole range only.
std::string StatsLine(const StatsRow& r, StatsPeriod by, StatsFormat f, const double* annualMsv,
                      const StatsUnits& u);

// "2026-12-21T08", "2026-12-21", "2026-12"; "all" for the whole range.
std::string PeriodText(long long period, StatsPeriod by);
// "2026-12-21", "2026-12-21T08:30" or "2026-12-21T08:30:15" as local
// seconds; false for anything else.
bool ParseLocalTime(const std::string& text, long long* seconds);

} // namespace cli
