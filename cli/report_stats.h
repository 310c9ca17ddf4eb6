// What the report shows of a diary, gathered in one pass over its records in
// bounded memory: per mode the counts, extremes and mean, the points to draw
// (every one up to kReportRawPoints, beyond that the extremes per slice of
// time), the alarm periods, the instruments and the changes of title.
#pragma once
#include <climits>
#include <string>
#include <vector>

#include "cli/diary_stats.h"
#include "diary/reader.h"
#include "link/mode.h"

namespace cli {

// Chart panels hold every point up to this many records of a mode; beyond,
// each pixel column keeps its minimum and maximum.
inline constexpr long long kReportRawPoints = 3000;
// Bounds that keep the page light whatever the diary holds.
inline constexpr std::size_t kMaxAlarmPeriods = 100000;
inline constexpr std::size_t kMaxInstruments = 500;
inline constexpr std::size_t kMaxTitleMarks = 300;
// Rows of the per-day table kept (a day and a mode each): ten years of one mode.
inline constexpr std::size_t kMaxDayRows = 3660;

struct Point {
  long long t;
  double v;
  bool alarm;
};

// The records of a stretch of time: their extremes, those of the red ones,
// and when the first and the last of them were taken.
struct Column {
  long long count = 0;
  double min = 0, max = 0;
  bool alarm = false;
  double alarmMin = 0, alarmMax = 0;
  long long firstT = 0, lastT = 0;
  void Add(long long t, double v, bool red);
  void Merge(const Column& later);
};

// Columns over a span that is not known until the last record: kBins slices
// from the first record's time, each twice as wide once a record falls
// beyond them (neighbours merge), so the slices stay at most half a pixel
// column of the final plot wide.
class TimeBins {
 public:
  static constexpr int kBins = 4096;
  void Add(long long t, double v, bool alarm);
  // The columns of a plot `columns` wide over [t0, t1] (a slice before t0
  // or after t1 goes to the first or the last column).
  std::vector<Column> Columns(long long t0, long long t1, int columns) const;

 private:
  void Widen();
  long long origin_ = 0, width_ = 1;
  std::vector<Column> bins_;
};

// Intervals between records of one mode, in 1/8-octave buckets: their median
// is the mode's record period, which tells a gap from the normal pace.
class IntervalHistogram {
 public:
  void Add(long long dt);
  double Median() const;

 private:
  std::vector<long long> buckets_ = std::vector<long long>(8 * 40 + 1, 0);
  long long n_ = 0;
  long long lastDt_ = 0;
  int lastBucket_ = 0;
};

struct ModeStats {
  long long count = 0;
  long long valued = 0; // records with a finite value
  double min = 0, max = 0;
  double sum = 0, runningMean = 0;
  std::string first, last; // ISO times
  long long firstT = 0, lastT = 0;
  IntervalHistogram intervals;
  std::vector<Point> raw; // while valued <= kReportRawPoints
  TimeBins bins; // always
  double Mean() const; // of the valued records
  // A pause longer than this breaks the line.
  double Gap() const;
};

struct AlarmPeriod {
  long long start, end;
  std::string startText, endText;
  bool open = false; // the diary ends inside it
};

struct Instrument {
  std::string title;
  long long records = 0;
  std::string first, last;
};

struct TitleMark {
  long long t;
  int instrument; // index into the instruments
};

class ReportStats {
 public:
  ReportStats();
  ReportStats(const ReportStats&) = delete; // its daily figures go into its own `days`
  ReportStats& operator=(const ReportStats&) = delete;
  void Add(const DiaryRecord& r, const std::string& device);
  // Every record of the reader from `from` to before `to` (local seconds);
  // false when stop() said so first (it is asked now and then).
  bool ReadAll(DiaryReader& reader, bool (*stop)(), long long from = LLONG_MIN,
               long long to = LLONG_MAX);

  ModeStats modes[kModeCount];
  long long sixCell = 0, total = 0, skipped = 0;
  std::vector<AlarmPeriod> alarms; // the first kMaxAlarmPeriods
  long long alarmCount = 0;
  std::vector<Instrument> instruments; // the first kMaxInstruments
  std::vector<TitleMark> marks; // the first kMaxTitleMarks
  long long marksDropped = 0;
  std::vector<StatsRow> days; // per day and mode, in order: the first kMaxDayRows (after ReadAll)
  long long daysDropped = 0;

 private:
  DiaryStats daily_;
  void NoteTitle(const DiaryRecord& r, const std::string& device);
  void NoteAlarm(const DiaryRecord& r);
  void NoteMode(const DiaryRecord& r);
  bool inAlarm_ = false;
  int instrument_ = -1; // of the current title row
  int lastTitle_ = -2;
  long long prevT_[kModeCount] = {};
};

// The value a record of its mode is drawn by: the dose for Dose rows.
bool ValueOf(const DiaryRecord& r, double* v);
// A number cell of the diary; false when it holds none (or not a finite one).
bool DiaryNumber(std::string_view text, double* v);

} // namespace cli
