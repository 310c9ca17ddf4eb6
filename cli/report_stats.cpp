/*
 * Condenses a stream of diary records into the figures the report needs, without keeping the
 * records. ReadAll passes those within the time range to Add, which updates the title, alarm and
 * mode figures in turn. Each mode keeps running extremes, an interval histogram, and its values
 * twice: as raw points while they are few, and in time slices that widen as the diary grows.
 * Records are expected in diary order, because the alarm, interval and first/last logic compares
 * each one with its predecessor.
 */
#include "cli/report_stats.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace cli {

// The first value seeds both extremes, and the first red one seeds the alarm extremes; otherwise
// the initial zeros would count as readings.
void Column::Add(long long t, double v, bool red) {
  if (count == 0) {
    min = max = v;
    firstT = t;
  }
  min = std::min(min, v);
  max = std::max(max, v);
  lastT = t;
  ++count;
  if (red) {
    if (!alarm) alarmMin = alarmMax = v;
    alarm = true;
    alarmMin = std::min(alarmMin, v);
    alarmMax = std::max(alarmMax, v);
  }
}

// The argument must follow this column in time, as firstT stays and lastT is taken from it. Empty
// columns are skipped so that their zero extremes cannot leak in.
void Column::Merge(const Column& later) {
  if (later.count == 0) return;
  if (count == 0) {
    *this = later;
    return;
  }
  min = std::min(min, later.min);
  max = std::max(max, later.max);
  lastT = later.lastT;
  count += later.count;
  if (later.alarm) {
    alarmMin = alarm ? std::min(alarmMin, later.alarmMin) : later.alarmMin;
    alarmMax = alarm ? std::max(alarmMax, later.alarmMax) : later.alarmMax;
    alarm = true;
  }
}

void TimeBins::Add(long long t, double v, bool alarm) {
  // Slices are allocated on the first value, so a mode without values costs no memory for them.
  if (bins_.empty()) {
    bins_.assign(kBins, Column{});
    origin_ = t;
  }
  // A record from before the first one (the PC's clock was set back) joins
  // the first slice.
  const unsigned long long off =
      t <= origin_ ? 0
                   : static_cast<unsigned long long>(t) - static_cast<unsigned long long>(origin_);
  // An offset of 10000 at width 1 widens twice: 10000 / 2 is still past 4096, 10000 / 4 gives
  // slice 2500. The second condition keeps the doubling from overflowing.
  while (off / static_cast<unsigned long long>(width_) >= static_cast<unsigned long long>(kBins) &&
         width_ <= LLONG_MAX / 2)
    Widen();
  const unsigned long long i =
      std::min<unsigned long long>(off / static_cast<unsigned long long>(width_), kBins - 1);
  bins_[static_cast<std::size_t>(i)].Add(t, v, alarm);
}

void TimeBins::Widen() {
  // Merging in place works because step i writes slot i while later steps read only from slot 2i +
  // 2 on. The upper half must be cleared afterwards, or its records would count twice.
  for (int i = 0; i < kBins / 2; ++i) {
    Column merged = bins_[static_cast<std::size_t>(2 * i)];
    merged.Merge(bins_[static_cast<std::size_t>(2 * i + 1)]);
    bins_[static_cast<std::size_t>(i)] = merged;
  }
  std::fill(bins_.begin() + kBins / 2, bins_.end(), Column{});
  width_ *= 2;
}

std::vector<Column> TimeBins::Columns(long long t0, long long t1, int columns) const {
  std::vector<Column> out(static_cast<std::size_t>(columns));
  // Subtracting as doubles avoids integer overflow, and the minimum of 1 avoids dividing by zero
  // when all records share one time.
  const double span = std::max(1.0, static_cast<double>(t1) - static_cast<double>(t0));
  for (const Column& b : bins_) {
    if (b.count == 0) continue;
    // Each slice goes whole into the column of its first record: over 0 to 1000 with 500 columns,
    // time 250 lands in column 125. Time 1000 gives 500, which the clamp brings back to 499.
    const double at = (static_cast<double>(b.firstT) - static_cast<double>(t0)) / span * columns;
    const int c = static_cast<int>(std::clamp(std::floor(at), 0.0, double(columns - 1)));
    out[static_cast<std::size_t>(c)].Merge(b);
  }
  return out;
}

void IntervalHistogram::Add(long long dt) {
  // Records mostly keep one period: its bucket is kept.
  if (dt != lastDt_) {
    const int last = static_cast<int>(buckets_.size()) - 1;
    lastDt_ = dt;
    // An interval of 60 gives log2 of about 5.907, times 8 is 47.3, so bucket 47. Zero and one
    // share bucket 0, and very long intervals share the last.
    lastBucket_ = dt <= 1 ? 0 : std::min<int>(last, static_cast<int>(std::log2(double(dt)) * 8));
  }
  ++buckets_[static_cast<std::size_t>(lastBucket_)];
  ++n_;
}

double IntervalHistogram::Median() const {
  long long seen = 0;
  for (std::size_t b = 0; b < buckets_.size(); ++b) {
    seen += buckets_[b];
    // Returns the upper edge of the bucket, so an interval of 60 in bucket 47 reads as 2^(48/8) =
    // 64. An empty histogram gives 1.
    if (seen * 2 >= n_) return b == 0 ? 1.0 : std::exp2((double(b) + 1) / 8);
  }
  return 1.0;
}

double ModeStats::Mean() const { return std::isfinite(sum) ? sum / double(valued) : runningMean; }

// With records every 60 seconds the median reads 64, so a pause over 256 seconds breaks the line.
double ModeStats::Gap() const { return std::max(4 * intervals.Median(), 2.0); }

namespace {

// The diary's numbers are printf's "%0.Nf": up to 15 digits are read as one
// integer and divided once by a power of ten, both exact, so the result is
// as correctly rounded as strtod's, at a fraction of its cost.
bool ShortDecimal(std::string_view s, double* v) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) ++i;
  long long m = 0;
  int digits = 0, fraction = -1;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.' && fraction < 0) {
      fraction = 0;
      continue;
    }
    // A second point also ends up here and is refused. Refusal is not final: DiaryNumber then
    // tries strtod.
    if (c < '0' || c > '9' || ++digits > 15) return false;
    m = m * 10 + (c - '0');
    if (fraction >= 0) ++fraction;
  }
  if (digits == 0 || fraction == 0) return false;
  // For "-12.50", m is 1250 and fraction is 2, giving 12.5 before the sign is applied.
  const double x = static_cast<double>(m) / kPow10[fraction < 0 ? 0 : fraction];
  *v = negative ? -x : x;
  return true;
}

} // namespace

bool ValueOf(const DiaryRecord& r, double* v) {
  return DiaryNumber(IsMode(r.mode, Mode::Dose) ? r.dose : r.value, v);
}

bool DiaryNumber(std::string_view text, double* v) {
  if (ShortDecimal(text, v)) return true;
  if (text.empty()) return false;
  // The copy also supplies the terminating null that strtod needs and a string_view lacks.
  const std::string copy(text); // a long number ("%0.2f" of 1e300), or none at all
  char* end = nullptr;
  *v = std::strtod(copy.c_str(), &end);
  return end != copy.c_str() && std::isfinite(*v);
}

void ReportStats::NoteTitle(const DiaryRecord& r, const std::string& device) {
  if (r.titleIndex == lastTitle_) return;
  lastTitle_ = r.titleIndex;
  int which = -1;
  for (std::size_t i = 0; i < instruments.size(); ++i)
    if (instruments[i].title == device) which = static_cast<int>(i);
  // Once the table is full, a new title leaves which at -1: its records are credited to no
  // instrument, though the change can still be marked.
  if (which < 0 && instruments.size() < kMaxInstruments) {
    const std::string time(r.time());
    // Starts at 0 records because Add counts the current one right after this call.
    instruments.push_back({device, 0, time, time});
    which = static_cast<int>(instruments.size()) - 1;
  }
  instrument_ = which;
  // A change of title between records; the first one opens the diary.
  if (total > 1) {
    if (marks.size() < kMaxTitleMarks)
      marks.push_back({r.seconds, which});
    else
      ++marksDropped;
  }
}

// An alarm period runs from its first red record to the record that ended it.
void ReportStats::NoteAlarm(const DiaryRecord& r) {
  if (r.alarm && !inAlarm_) {
    ++alarmCount;
    const std::string time(r.time());
    if (alarms.size() < kMaxAlarmPeriods)
      alarms.push_back({r.seconds, r.seconds, time, time, true});
    inAlarm_ = true;
  } else if (inAlarm_ && !alarms.empty() && alarms.back().open) {
    // The end moves with every further record, so a period still open when the diary stops ends at
    // the last one. Red at 10 and 20, then normal at 30, gives 10 to 30.
    alarms.back().end = r.seconds;
    alarms.back().endText.assign(r.time());
    if (!r.alarm) alarms.back().open = false;
  }
  if (!r.alarm) inAlarm_ = false;
}

void ReportStats::NoteMode(const DiaryRecord& r) {
  ModeStats& m = modes[r.mode];
  long long& prevT = prevT_[r.mode];
  // A clock set back would give a negative interval, so it counts as 0.
  if (m.count > 0) m.intervals.Add(std::max(0LL, r.seconds - prevT));
  prevT = r.seconds;
  if (m.count == 0) {
    m.first.assign(r.time());
    m.firstT = r.seconds;
  }
  ++m.count;
  m.last.assign(r.time());
  m.lastT = r.seconds;
  double v;
  // A record without a value still counts towards the records, times and intervals, but not the
  // extremes or the mean.
  if (!ValueOf(r, &v)) return;
  if (m.valued == 0 || v < m.min) m.min = v;
  if (m.valued == 0 || v > m.max) m.max = v;
  ++m.valued;
  m.sum += v;
  // A running mean stays finite where a sum of values near the largest
  // double does not.
  m.runningMean += v / double(m.valued) - m.runningMean / double(m.valued);
  // Value 3001 discards all raw points. The swap releases their memory, which clear would not, and
  // nothing is lost because bins has received every value from the start.
  if (m.valued <= kReportRawPoints)
    m.raw.push_back({r.seconds, v, r.alarm});
  else if (!m.raw.empty())
    std::vector<Point>().swap(m.raw);
  m.bins.Add(r.seconds, v, r.alarm);
}

ReportStats::ReportStats()
    : daily_(StatsPeriod::Day, LLONG_MIN, LLONG_MAX, [this](const StatsRow& row) {
        if (days.size() < kMaxDayRows)
          days.push_back(row);
        else
          ++daysDropped;
      }) {}

void ReportStats::Add(const DiaryRecord& r, const std::string& device) {
  // Must come before NoteTitle, which uses total to tell the opening title from a later change.
  ++total;
  daily_.Add(r);
  NoteTitle(r, device);
  if (instrument_ >= 0) {
    Instrument& in = instruments[static_cast<std::size_t>(instrument_)];
    ++in.records;
    in.last.assign(r.time());
  }
  NoteAlarm(r);
  // A negative mode cannot index modes, so such a record stops here, after its title and alarm
  // have been noted.
  if (r.mode < 0) {
    ++sixCell;
    return;
  }
  NoteMode(r);
}

bool ReportStats::ReadAll(DiaryReader& reader, bool (*stop)(), long long from, long long to) {
  DiaryRecord r;
  for (long long n = 0; reader.Next(&r); ++n) {
    // Asked before the first record is added and then every 4096 read, including those outside the
    // range. Stopping leaves partial figures, with the daily rows unfinished.
    if (n % 4096 == 0 && stop()) return false;
    // Skips instead of ending the loop, since a clock set back can bring later records into the
    // range again.
    if (r.seconds < from || r.seconds >= to) continue;
    Add(r, reader.device());
  }
  daily_.Finish();
  skipped = reader.skipped();
  return true;
}

} // namespace cli
