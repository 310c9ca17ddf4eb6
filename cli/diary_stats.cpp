/*
 * Gathers diary records into one row per period and mode, and writes such rows as text, CSV or
 * JSON lines. Add counts a record in its open row and in its mode's total for the whole range,
 * then credits the time since the record before it if that one was red. Rows leave through emit_
 * once they lie far enough behind, and Finish sends the rest. Records must come in file order,
 * because dose and alarm time are differences between neighbours. StatsHeader and StatsLine need
 * the same format and units for their columns to agree.
 */
#include "cli/diary_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "cli/message_text.h"
#include "cli/report_format.h"
#include "cli/report_stats.h"
#include "cli/status_json.h"
#include "platform/civil_date.h"
#include "platform/strformat.h"

#include <nlohmann/json.hpp>

namespace cli {
namespace {

// Rounds down for a positive b, where plain division rounds towards zero: second -1 falls in day
// -1, not in day 0 with the first seconds of 1970.
long long FloorDiv(long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

constexpr double kHoursPerYear = 24 * 365.25;

} // namespace

DiaryStats::DiaryStats(StatsPeriod by, long long from, long long to, Emit emit)
    : by_(by), from_(from), to_(to), emit_(std::move(emit)) {
  // Slot 0 belongs to records without a mode, so mode m is found at m + 1. LLONG_MIN is the period
  // that PeriodText shows as "all".
  for (int i = 0; i <= kModeCount; ++i) {
    totals_[i].period = LLONG_MIN;
    totals_[i].mode = i - 1;
  }
}

// Second 90061, which is 1970-01-02 01:01:01, gives 90000 by hour, 86400 by day and 0 by month.
long long DiaryStats::PeriodStart(long long s) const {
  switch (by_) {
    case StatsPeriod::Hour: return FloorDiv(s, 3600) * 3600;
    case StatsPeriod::Day: return FloorDiv(s, 86400) * 86400;
    // Months differ in length, so the start is found through the calendar and not by a division.
    case StatsPeriod::Month: {
      const plat::CivilDate d = plat::CivilFromDays(FloorDiv(s, 86400));
      return plat::DaysFromCivil(d.year, d.month, 1) * 86400;
    }
  }
  return s;
}

// Finds the row or starts an empty one. The reference stays good while other rows are added or
// erased, as std::map does not move its elements.
StatsRow& DiaryStats::Row(long long period, int mode) {
  auto [it, added] = open_.try_emplace({period, mode});
  if (added) {
    it->second.period = period;
    it->second.mode = mode;
  }
  return it->second;
}

// The map is ordered by period and then by mode, so the first element is the oldest and rows go
// out in that order.
void DiaryStats::Flush(std::size_t keep) {
  while (open_.size() > keep) {
    emit_(open_.begin()->second);
    open_.erase(open_.begin());
  }
}

void DiaryStats::Add(const DiaryRecord& r) {
  if (r.seconds < from_ || r.seconds >= to_) {
    // Out of range: what happened between it and the next record is too.
    hasPrev_ = false;
    return;
  }
  // A mode outside the table counts as none, which keeps mode + 1 within totals_.
  const int mode = r.mode >= 0 && r.mode < kModeCount ? r.mode : -1;
  const long long period = PeriodStart(r.seconds);
  StatsRow* rows[2] = {&Row(period, mode), &totals_[mode + 1]};

  double v = 0;
  const bool valued = ValueOf(r, &v);
  double dose = 0;
  const bool hasDose = DiaryNumber(r.dose, &dose);
  // The dose's increase since the record before, of the same instrument: a
  // lower dose is a reset by the dose-clear, so what it shows came after it.
  double received = 0;
  // A dose going from 1.2 to 1.5 adds 0.3, and one going from 1.5 to 0.1 adds 0.1. The first
  // record, the first under a new title and one after a record without a dose add nothing, as
  // there is no earlier figure to compare with.
  if (hasDose && hasPrev_ && prevHasDose_ && r.titleIndex == prevTitle_)
    received = dose >= prevDose_ ? dose - prevDose_ : dose;
  for (StatsRow* row : rows) {
    ++row->count;
    if (valued) {
      // The first value is taken as it is: compared with the initial 0, a positive minimum could
      // never be found. For the same reason valued is raised only after both tests.
      row->min = row->valued ? std::min(row->min, v) : v;
      row->max = row->valued ? std::max(row->max, v) : v;
      row->sum += v;
      ++row->valued;
    }
    row->doseMsv += received;
  }
  // A red record's time runs to the next record, unless the diary paused.
  if (hasPrev_ && prevAlarm_) {
    // The interval goes whole to the red record's row, even across a period's end: red at 10:59:50
    // and the next record at 11:00:20 give 30 s to the hour of 10. A clock set back gives dt below
    // zero and counts nothing; exactly 3600 s still counts.
    const long long dt = r.seconds - prevT_;
    if (dt > 0 && dt <= kAlarmPause) {
      Row(prevPeriod_, prevMode_).alarmSeconds += dt;
      totals_[prevMode_ + 1].alarmSeconds += dt;
    }
  }
  hasPrev_ = true;
  prevAlarm_ = r.alarm;
  prevT_ = r.seconds;
  prevPeriod_ = period;
  prevMode_ = mode;
  prevTitle_ = r.titleIndex;
  // Without a dose here prevDose_ keeps an older figure, but this flag stops the next record from
  // using it.
  prevHasDose_ = hasDose;
  if (hasDose) prevDose_ = dose;
  // The rows far behind are done; the current record's row (and the one its
  // alarm time may still go to) stay open.
  if (open_.size() > kOpenPeriods) {
    // The limit counts rows, one per period and mode: above 256 they are drained towards 128, so
    // this does not run for every record. prevPeriod_ is already the current record's period, so
    // its row survives for the alarm time the next Add may credit.
    while (open_.size() > kOpenPeriods / 2 && open_.begin()->first.first < prevPeriod_) {
      emit_(open_.begin()->second);
      open_.erase(open_.begin());
    }
  }
}

void DiaryStats::Finish() { Flush(0); }

// A mean of 0.1 uSv/h over 8766 hours is 876.6 uSv, or 0.8766 mSv. Each reading weighs the same,
// however long it stood. Without readings *msv is left untouched.
bool DiaryStats::AnnualDoseMsv(double* msv) const {
  const StatsRow& g = total(ModeCode(Mode::Gamma));
  if (g.valued == 0) return false;
  *msv = g.Mean() * kHoursPerYear / 1000.0;
  return true;
}

std::string PeriodText(long long period, StatsPeriod by) {
  if (period == LLONG_MIN) return "all";
  // Rounding down keeps the remainder within 0 to 86399, so the hour printed is 0 to 23 before
  // 1970 too.
  const long long days = FloorDiv(period, 86400);
  const plat::CivilDate d = plat::CivilFromDays(days);
  switch (by) {
    case StatsPeriod::Hour:
      return StrFormat("%04lld-%02d-%02dT%02lld", d.year, d.month, d.day,
                       (period - days * 86400) / 3600);
    case StatsPeriod::Day: return StrFormat("%04lld-%02d-%02d", d.year, d.month, d.day);
    case StatsPeriod::Month: return StrFormat("%04lld-%02d", d.year, d.month);
  }
  return "";
}

bool ParseLocalTime(const std::string& text, long long* seconds) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  const char* t = text.c_str();
  bool ok = false;
  // "%n" stores how many characters were read without adding to the count returned, and the test
  // for the final zero then demands that nothing follows. "2026-12-21T08:30" thus fails here at
  // the "T" and is tried in the longer forms; parts not given stay 0.
  if (std::sscanf(t, "%4d-%2d-%2d%n", &y, &mo, &d, &used) == 3 && t[used] == '\0') {
    ok = true;
  } else if (std::sscanf(t, "%4d-%2d-%2dT%2d:%2d%n", &y, &mo, &d, &h, &mi, &used) == 5 &&
             t[used] == '\0') {
    ok = true;
  } else if (std::sscanf(t, "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) == 6 &&
             t[used] == '\0') {
    ok = true;
  }
  // The tests below zero are needed because "%2d" accepts a sign: "-5" would be read as a number.
  if (!ok || !plat::IsCivilDate(y, mo, d) || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 ||
      s < 0)
    return false;
  *seconds = plat::DaysFromCivil(y, mo, d) * 86400 + h * 3600LL + mi * 60LL + s;
  return true;
}

namespace {

// The text table's line: its columns' widths in characters, negative for
// the left-aligned ones.
std::string TextColumns(std::initializer_list<std::string_view> cells) {
  // One width for each of the nine columns. The header and the rows pass their cells in this
  // order, so a new column needs a width here and a cell in both.
  static constexpr int kWidths[] = {-13, -5, -11, 9, 10, 10, 10, 12, 12};
  std::string line;
  int i = 0;
  for (std::string_view c : cells) {
    if (i > 0) line += ' ';
    const int w = kWidths[i++];
    line += w < 0 ? PadRight(c, -w) : PadLeft(c, w);
  }
  return line + "\n";
}

} // namespace

std::string StatsHeader(StatsFormat f, const StatsUnits& u) {
  switch (f) {
    case StatsFormat::Csv:
      // The order must match the fields that StatsLine joins by hand.
      return std::string("period,mode,unit,count,min,mean,max,alarm_s,dose_") + u.dose->doseKey +
             ",annual_dose_" + u.dose->doseKey + "\n";
    case StatsFormat::Jsonl: return "";
    case StatsFormat::Text:
      return TextColumns({Text<CliText::StatsPeriod>(), Text<CliText::StatsMode>(),
                          Text<CliText::StatsUnit>(), Text<CliText::StatsRecords>(),
                          Text<CliText::StatsMin>(), Text<CliText::StatsMean>(),
                          Text<CliText::StatsMax>(), Text<CliText::StatsInAlarm>(),
                          Text<CliText::StatsDose>(u.dose->dose)});
  }
  return "";
}

std::string StatsLine(const StatsRow& r, StatsPeriod by, StatsFormat f, const double* annualMsv,
                      const StatsUnits& u) {
  const ModeInfo* info = FindMode(r.mode);
  const std::string period = PeriodText(r.period, by);
  const char* mode = info ? info->name : "";
  // Gamma readings are in uSv/h, a Dose row's value is the dose column
  // (mSv in the diary): both turn into the units asked for; counts and
  // fluxes stay as they are.
  const char* unit = info ? info->unit : "";
  // The gamma value is already in uSv/h and takes the unit's factor directly. A Dose value is in
  // mSv and needs 1000 first: with a factor of 0.001 the scale is 1 and the figure stays as the
  // diary has it.
  double scale = 1;
  if (IsMode(r.mode, Mode::Gamma)) {
    unit = u.rate->rate;
    scale = u.rate->perMicrosievert;
  } else if (IsMode(r.mode, Mode::Dose)) {
    unit = u.dose->dose;
    scale = 1000 * u.dose->perMicrosievert;
  }
  const double mn = Tidy(r.min * scale), mean = Tidy(r.Mean() * scale), mx = Tidy(r.max * scale);
  const double doseScale = 1000 * u.dose->perMicrosievert;
  // Sums of three-decimal cells: rounded, so that 0.1 + 0.2 reads 0.3.
  const double dose = Tidy(std::round(r.doseMsv * doseScale * 1e9) / 1e9);
  const double annual = annualMsv ? Tidy(*annualMsv * doseScale) : 0;
  const std::string doseKey = std::string("dose_") + u.dose->doseKey;
  if (f == StatsFormat::Text) {
    // A row without values shows "-" here, empty fields in CSV and null in JSON, so that it cannot
    // be taken for a measured 0.
    const bool v = r.valued > 0;
    std::string line = TextColumns({period, *mode ? mode : "-", *unit ? unit : "-",
                                    std::to_string(r.count), v ? Num(mn) : "-",
                                    v ? Num(mean) : "-", v ? Num(mx) : "-",
                                    Duration(r.alarmSeconds), Num(dose)});
    if (annualMsv)
      line += Text<CliText::StatsAnnualDose>(Num(annual), u.dose->dose, Num(mean), u.rate->rate) +
              "\n";
    return line;
  }
  if (f == StatsFormat::Csv) {
    std::string line = period + "," + mode + "," + unit + "," + std::to_string(r.count) + ",";
    if (r.valued > 0)
      line += PlainDecimal(mn) + "," + PlainDecimal(mean) + "," + PlainDecimal(mx);
    else
      line += ",,";
    line += "," + std::to_string(r.alarmSeconds) + "," + PlainDecimal(dose) + ",";
    // The comma before this field is already written, so each CSV line has the same number of
    // fields with or without the estimate.
    if (annualMsv) line += PlainDecimal(annual);
    return line + "\n";
  }
  nlohmann::json j = {{"period", period},
                      {"mode", info ? nlohmann::json(mode) : nlohmann::json(nullptr)},
                      {"unit", info ? nlohmann::json(unit) : nlohmann::json(nullptr)},
                      {"count", r.count}};
  j["min"] = r.valued ? nlohmann::json(mn) : nlohmann::json(nullptr);
  j["mean"] = r.valued ? nlohmann::json(mean) : nlohmann::json(nullptr);
  j["max"] = r.valued ? nlohmann::json(mx) : nlohmann::json(nullptr);
  j["alarm_s"] = r.alarmSeconds;
  j[doseKey] = dose;
  // Unlike in CSV, the key is absent altogether when there is no estimate.
  if (annualMsv) j["annual_" + doseKey] = annual;
  return j.dump() + "\n";
}

} // namespace cli
