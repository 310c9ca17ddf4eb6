/*
 * Turns a diary into one HTML page with an SVG panel for each mode that has records, followed by
 * tables of modes, alarm periods and instruments. Read passes the records to Add, which gathers
 * statistics, alarm periods and title changes; Page then renders them through Panel and Summary. A
 * mode with few values keeps them as points. For a mode with more than kReportRawPoints values,
 * Bin reads the diary a second time and folds them into one column per pixel. Page depends on a
 * Read that succeeded.
 */
#include "cli/report.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "cli/diary_reader.h"
#include "cli/output_file.h"
#include "cli/status_json.h"
#include "link/mode.h"
#include "platform/strformat.h"
#include "text/texts.h"

namespace cli {
namespace {

// The page fits a window 1200 px wide: an SVG 1160 wide in a body with a small margin.
constexpr int kWidth = 1160;
constexpr int kLeft = 72, kRight = 18, kTop = 34, kBottom = 44, kPanelHeight = 250;
// 1160 - 72 - 18 = 1070 pixels. This is also the number of columns Bin fills for a long diary, one
// per pixel.
constexpr int kPlotW = kWidth - kLeft - kRight;
constexpr int kPlotH = kPanelHeight - kTop - kBottom;
// Bounds that keep the page light whatever the diary holds.
constexpr std::size_t kMaxAlarmPeriods = 100000;
// Limits the table only; the panels shade the other stored periods as well.
constexpr std::size_t kAlarmRowsShown = 200;
constexpr std::size_t kMaxInstruments = 500;
constexpr std::size_t kMaxTitleMarks = 300;

constexpr const char* kAlarmRed = "#FF0000"; // the diary's own alarm colour
constexpr const char* kLineBlue = "#1f5fbf";
constexpr const char* kTitleMark = "#7a3fa0";

// The report is in English: the window's English name of the mode.
std::string ModeTitle(int mode) { return Cp1251ToUtf8(GetUiText(kModes[mode].title, 1)); }
// The Dose rows carry no value: their panel shows the accumulated dose, in
// the diary's own unit.
const char* ModeUnitShown(int mode) { return IsMode(mode, Mode::Dose) ? "mSv" : kModes[mode].unit; }

struct Point {
  long long t;
  double v;
  bool alarm;
};

// What one pixel column of a long diary keeps of its records. The extremes give the vertical
// stroke, alarmMin and alarmMax the red one over it, and the first and last times let Panel find
// gaps between columns.
struct Column {
  long long count = 0;
  double min = 0, max = 0;
  bool alarm = false;
  double alarmMin = 0, alarmMax = 0;
  long long firstT = 0, lastT = 0;
};

// Intervals between records of one mode, in 1/8-octave buckets: their median
// is the mode's record period, which tells a gap from the normal pace.
struct IntervalHistogram {
  // Eight buckets per doubling over 40 doublings, with the last bucket taking anything longer. The
  // size is fixed however many intervals are added.
  std::vector<long long> buckets = std::vector<long long>(8 * 40 + 1, 0);
  long long n = 0;
  void Add(long long dt) {
    // The logarithm is of no use at 0, so intervals of 0 and 1 second share bucket 0. An interval
    // of 10 s gives log2(10) * 8 = 26.6, hence bucket 26.
    const int b = dt <= 1 ? 0
                          : std::min<int>(static_cast<int>(buckets.size()) - 1,
                                          static_cast<int>(std::log2(double(dt)) * 8));
    ++buckets[static_cast<std::size_t>(b)];
    ++n;
  }
  // Walks up until half of the intervals are covered and returns the upper edge of that bucket, so
  // the result is slightly high rather than low. For bucket 26 that is 2^(27/8), about 10.4 s.
  // With no intervals the first bucket already satisfies the test and the result is 1.
  double Median() const {
    long long seen = 0;
    for (std::size_t b = 0; b < buckets.size(); ++b) {
      seen += buckets[b];
      if (seen * 2 >= n) return b == 0 ? 1.0 : std::exp2((double(b) + 1) / 8);
    }
    return 1.0;
  }
};

struct ModeStats {
  long long count = 0;
  long long valued = 0; // records with a finite value
  double min = 0, max = 0, sum = 0;
  std::string first, last;
  long long firstT = 0, lastT = 0;
  long long prevT = 0;
  IntervalHistogram intervals;
  // What decides is valued, not count: records without a finite value take no place here.
  std::vector<Point> raw; // while count <= kReportRawPoints
  std::vector<Column> columns;
  // The longest pause the line is drawn across. Records every 10 s have a median of about 10.4, so
  // the line breaks after about 41 s.
  double gap() const { return std::max(4 * intervals.Median(), 2.0); }
};

struct AlarmPeriod {
  long long start, end;
  std::string startText, endText;
  // Set when the period is stored and cleared by the first record without an alarm; if none
  // follows, it stays set and the table says so.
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

// Dose records are read from their dose field, the others from value. Empty text, text that does
// not start with a number, and NaN or infinity give false. Such a record still counts for its mode
// but stays out of the extremes, the mean and the line.
bool ValueOf(const DiaryRecord& r, double* v) {
  const std::string& text = IsMode(r.mode, Mode::Dose) ? r.dose : r.value;
  if (text.empty()) return false;
  char* end = nullptr;
  *v = std::strtod(text.c_str(), &end);
  return end != text.c_str() && std::isfinite(*v);
}

// For text between tags or inside a double-quoted attribute; the apostrophe is passed through.
std::string Html(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Num(double v) { return StrFormat("%.6g", v); }
std::string Px(double v) { return StrFormat("%.1f", v); }

// Days since 1970-01-01 to a Gregorian date. The shift moves the origin to 0000-03-01: with years
// that start in March, the leap day comes last and the month lengths follow one formula. An era is
// 400 years, or 146097 days. For z = 0, era is 4, doe 135080, yoe 369 and doy 306; that makes mp
// 10 and so January 1, and the year 369 + 1600 + 1 = 1970.
void CivilFromDays(long long z, int* y, int* m, int* d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

std::string TimeText(long long t, const char* form) {
  // Rounds down for times before 1970 too, where plain division would round towards zero: t = -1
  // gives day -1 and leaves s = 86399, which is 23:59:59 of the day before.
  long long days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  const long long s = t - days * 86400;
  int y, m, d;
  CivilFromDays(days, &y, &m, &d);
  const int hh = static_cast<int>(s / 3600), mm = static_cast<int>(s / 60 % 60),
            ss = static_cast<int>(s % 60);
  if (std::string(form) == "date") return StrFormat("%04d-%02d-%02d", y, m, d);
  if (std::string(form) == "minute") return StrFormat("%02d-%02d %02d:%02d", m, d, hh, mm);
  return StrFormat("%02d:%02d:%02d", hh, mm, ss);
}

// At most two units, the rest cut off: 3725 s reads "1 h 2 min".
std::string Duration(long long s) {
  if (s < 60) return StrFormat("%lld s", s);
  if (s < 3600)
    return s % 60 ? StrFormat("%lld min %lld s", s / 60, s % 60) : StrFormat("%lld min", s / 60);
  if (s < 86400) return StrFormat("%lld h %lld min", s / 3600, s / 60 % 60);
  return StrFormat("%lld d %lld h", s / 86400, s / 3600 % 24);
}

std::string Readable(const std::string& iso) {
  std::string s = iso;
  // Index 10 is the "T" between the date and the time of an ISO text.
  if (s.size() > 10) s[10] = ' ';
  return s;
}

// Holds what both passes over the diary learn. Read is meant for one use of the object, since Add
// goes on from the counts already there.
class Report {
 public:
  bool Read(const std::string& path, std::string* why);
  std::string Page() const;

 private:
  void Add(const DiaryRecord& r, const std::string& device);
  bool Bin(const std::string& path, std::string* why);
  std::string Panel(int mode) const;
  std::string Summary() const;

  ModeStats modes_[kModeCount];
  long long sixCell_ = 0, total_ = 0, skipped_ = 0;
  std::vector<AlarmPeriod> alarms_;
  long long alarmCount_ = 0;
  bool inAlarm_ = false;
  std::vector<Instrument> instruments_;
  int instrument_ = -1; // of the current title row
  std::vector<TitleMark> marks_;
  long long marksDropped_ = 0;
  // Starts at a value of its own, apart from the -1 used for no instrument, so the first record's
  // title counts as a change and gets its instrument.
  int lastTitle_ = -2;
};

// Takes the records in diary order; the alarm periods, the intervals and the title marks each
// depend on the record before. Instrument and alarm are handled ahead of the mode, so a record
// without a mode counts for them as well.
void Report::Add(const DiaryRecord& r, const std::string& device) {
  ++total_;
  if (r.titleIndex != lastTitle_) {
    lastTitle_ = r.titleIndex;
    // The search runs only when the title changes, not for each record. Titles are compared by
    // their text, so an instrument that returns later gets its old row and number. Once the table
    // is full, a new title leaves -1, and its records are counted for no instrument.
    int which = -1;
    for (std::size_t i = 0; i < instruments_.size(); ++i)
      if (instruments_[i].title == device) which = static_cast<int>(i);
    if (which < 0 && instruments_.size() < kMaxInstruments) {
      instruments_.push_back({device, 0, r.time, r.time});
      which = static_cast<int>(instruments_.size()) - 1;
    }
    instrument_ = which;
    // A change of title between records; the first one opens the diary.
    if (total_ > 1) {
      if (marks_.size() < kMaxTitleMarks)
        marks_.push_back({r.seconds, which});
      else
        ++marksDropped_;
    }
  }
  const int inst = instrument_;
  if (inst >= 0) {
    ++instruments_[static_cast<std::size_t>(inst)].records;
    instruments_[static_cast<std::size_t>(inst)].last = r.time;
  }
  // An alarm period runs from its first red record to the record that ended it.
  if (r.alarm && !inAlarm_) {
    // Counted even when the list is full, so the heading shows the true total.
    ++alarmCount_;
    if (alarms_.size() < kMaxAlarmPeriods)
      alarms_.push_back({r.seconds, r.seconds, r.time, r.time, true});
    inAlarm_ = true;
  } else if (inAlarm_ && !alarms_.empty() && alarms_.back().open) {
    // The end moves along with each record, including the first one without an alarm, whose time
    // closes the period. With the list full, the last stored period is already closed, and its
    // open flag keeps later alarms from stretching it.
    alarms_.back().end = r.seconds;
    alarms_.back().endText = r.time;
    if (!r.alarm) alarms_.back().open = false;
  }
  if (!r.alarm) inAlarm_ = false;

  // A negative mode cannot index modes_. Such rows appear in the summary as "no mode".
  if (r.mode < 0) {
    ++sixCell_;
    return;
  }
  ModeStats& m = modes_[r.mode];
  // A clock set back between two records would give a negative interval; it counts as 0 and lands
  // in the lowest bucket.
  if (m.count > 0) m.intervals.Add(std::max(0LL, r.seconds - m.prevT));
  m.prevT = r.seconds;
  if (m.count == 0) {
    m.first = r.time;
    m.firstT = r.seconds;
  }
  ++m.count;
  m.last = r.time;
  m.lastT = r.seconds;
  double v;
  if (!ValueOf(r, &v)) return;
  // valued is still the count before this record, so 0 marks the first value, which sets both
  // extremes whatever its sign. Starting from the stored 0 would leave 0 as the minimum of purely
  // positive readings.
  if (m.valued == 0 || v < m.min) m.min = v;
  if (m.valued == 0 || v > m.max) m.max = v;
  ++m.valued;
  m.sum += v;
  // The first value over the limit empties the list, and it stays empty because valued does not
  // fall. Bin applies the same limit when it hands out columns, so a mode is drawn from points or
  // from columns, never from both.
  if (m.valued <= kReportRawPoints)
    m.raw.push_back({r.seconds, v, r.alarm});
  else
    m.raw.clear();
}

bool Report::Read(const std::string& path, std::string* why) {
  {
    // The inner block ends this reader before Bin opens the same diary again.
    DiaryReader reader;
    if (!reader.Open(path, why)) return false;
    DiaryRecord r;
    while (reader.Next(&r)) Add(r, reader.device());
    if (!reader.error().empty()) {
      *why = reader.error();
      return false;
    }
    skipped_ = reader.skipped();
  }
  return Bin(path, why);
}

// Second pass, only for the modes with more records than raw points: the
// time range is known now, so every record falls into its pixel column.
bool Report::Bin(const std::string& path, std::string* why) {
  bool any = false;
  for (ModeStats& m : modes_) {
    // Only these modes need the second pass; a short diary is read once.
    if (m.valued > kReportRawPoints) {
      m.columns.assign(kPlotW, Column{});
      any = true;
    }
  }
  if (!any) return true;
  DiaryReader reader;
  if (!reader.Open(path, why)) return false;
  DiaryRecord r;
  while (reader.Next(&r)) {
    if (r.mode < 0) continue;
    ModeStats& m = modes_[r.mode];
    double v;
    // Empty columns mark a mode whose points Add has kept, so there is nothing left to gather for
    // it.
    if (m.columns.empty() || !ValueOf(r, &v)) continue;
    // At least 1, so a mode whose records all fall in one second does not divide by zero. Over
    // 10700 s, a record 25 s after the first gives 25 * 1070 / 10700 = 2. The last record gives
    // 1070, which the clamp brings back to column 1069.
    const long long span = std::max(1LL, m.lastT - m.firstT);
    const long long c =
        std::clamp((r.seconds - m.firstT) * kPlotW / span, 0LL, static_cast<long long>(kPlotW - 1));
    Column& col = m.columns[static_cast<std::size_t>(c)];
    if (col.count == 0) {
      col.min = col.max = v;
      col.firstT = r.seconds;
    }
    col.min = std::min(col.min, v);
    col.max = std::max(col.max, v);
    col.lastT = r.seconds;
    ++col.count;
    if (r.alarm) {
      // The first alarm value sets both ends; otherwise the initial 0 would stretch the red stroke
      // down to zero.
      if (!col.alarm) col.alarmMin = col.alarmMax = v;
      col.alarm = true;
      col.alarmMin = std::min(col.alarmMin, v);
      col.alarmMax = std::max(col.alarmMax, v);
    }
  }
  if (!reader.error().empty()) {
    *why = reader.error();
    return false;
  }
  return true;
}

// Ticks at round steps, as many as fit.
std::vector<double> ValueTicks(double lo, double hi) {
  // Aims at about five steps and rounds the step up to 1, 2, 2.5, 5 or 10 times a power of ten.
  // For 0.076 to 0.524, raw is 0.0896 and mag 0.01; only 10 * 0.01 reaches it, so the step is 0.1
  // and the ticks stand at 0.1 to 0.5. The range must be above zero for the logarithm, which Panel
  // ensures by padding.
  const double range = hi - lo;
  const double raw = range / 5;
  const double mag = std::pow(10, std::floor(std::log10(raw)));
  double step = mag;
  for (double f : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (f * mag >= raw) {
      step = f * mag;
      break;
    }
  // The small allowance in the loop keeps a tick that lies on hi when repeated addition has
  // drifted just past it.
  std::vector<double> ticks;
  for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9 && ticks.size() < 12;
       v += step)
    ticks.push_back(v);
  return ticks;
}

std::string Report::Panel(int mode) const {
  const ModeStats& m = modes_[mode];
  // t1 lies at least one second after t0, because X divides by the difference.
  const long long t0 = m.firstT, t1 = std::max(m.lastT, m.firstT + 1);
  auto X = [&](long long t) { return kLeft + double(t - t0) * kPlotW / double(t1 - t0); };
  double lo = m.valued ? m.min : 0, hi = m.valued ? m.max : 1;
  // Equal values would leave Y without a height to divide by. A constant 0.2 gets a scale from
  // 0.18 to 0.22; a constant 0 falls back on the padding of 0.001.
  if (hi - lo < 1e-12) {
    const double pad = std::max(std::fabs(hi) * 0.1, 1e-3);
    lo -= pad;
    hi += pad;
  } else {
    const double pad = (hi - lo) * 0.06;
    lo -= pad;
    hi += pad;
  }
  // The padding must not suggest negative readings: a lowest value of 0 puts the axis at 0.
  if (m.min >= 0 && lo < 0) lo = 0;
  // SVG counts y downwards, so lo lies at the bottom edge of the plot and hi at kTop.
  auto Y = [&](double v) { return kTop + kPlotH - (v - lo) * kPlotH / (hi - lo); };

  std::string s = StrFormat(
      "<svg class=\"panel\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" role=\"img\">\n",
      kWidth, kPanelHeight, kWidth, kPanelHeight);
  s += StrFormat("<text x=\"%d\" y=\"20\" class=\"ptitle\">%s (%s)</text>", kLeft,
                 ModeTitle(mode).c_str(), ModeUnitShown(mode));
  s += StrFormat(
      "<text x=\"%d\" y=\"20\" class=\"prange\" text-anchor=\"end\">%lld records, %s to "
      "%s</text>\n",
      kLeft + kPlotW, m.count, Html(Readable(m.first)).c_str(), Html(Readable(m.last)).c_str());
  s += StrFormat("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" class=\"plot\"/>\n", kLeft,
                 kTop, kPlotW, kPlotH);

  // Alarm periods, shaded; many short ones merge into the pixel columns they cover.
  std::vector<char> shaded(kPlotW, 0);
  for (const AlarmPeriod& a : alarms_) {
    // Alarm periods belong to the whole diary, while a panel covers only the time of its own mode.
    if (a.end < t0 || a.start > t1) continue;
    const int c0 = std::clamp(static_cast<int>(std::floor(X(a.start))) - kLeft, 0, kPlotW - 1);
    // The end is exclusive and at least one past c0, so an alarm of a single record still colours
    // one pixel.
    const int c1 = std::clamp(static_cast<int>(std::ceil(X(a.end))) - kLeft, c0 + 1, kPlotW);
    std::fill(shaded.begin() + c0, shaded.begin() + c1, 1);
  }
  // Each run of shaded pixels becomes one rectangle. Runs have a gap between them, so there are at
  // most 535 in a panel, however many periods the diary holds.
  for (int c = 0; c < kPlotW;) {
    if (!shaded[static_cast<std::size_t>(c)]) {
      ++c;
      continue;
    }
    int e = c;
    while (e < kPlotW && shaded[static_cast<std::size_t>(e)]) ++e;
    s += StrFormat("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" class=\"alarmband\"/>",
                   kLeft + c, kTop, e - c, kPlotH);
    c = e;
  }
  s += "\n";

  // Grid and value axis.
  for (double v : ValueTicks(lo, hi)) {
    const double y = Y(v);
    s += StrFormat("<line x1=\"%d\" x2=\"%d\" y1=\"%s\" y2=\"%s\" class=\"grid\"/>", kLeft,
                   kLeft + kPlotW, Px(y).c_str(), Px(y).c_str());
    s += StrFormat("<text x=\"%d\" y=\"%s\" class=\"tick\" text-anchor=\"end\">%s</text>",
                   kLeft - 6, Px(y + 4).c_str(), Num(v).c_str());
  }
  s += "\n";

  // Time axis: a round step that gives at most seven labels.
  static constexpr long long kSteps[] = {
      1,    2,    5,     10,    15,    30,    60,     120,    300,     600,     900,     1800,
      3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800, 1209600, 2592000, 7776000, 31536000};
  // The longest step is the fallback if no shorter one fits. For one hour, 3600 / 300 = 12 is too
  // many and 3600 / 600 = 6 fits, so the labels come every ten minutes.
  long long step = kSteps[sizeof kSteps / sizeof kSteps[0] - 1];
  for (long long st : kSteps)
    if ((t1 - t0) / st <= 6) {
      step = st;
      break;
    }
  const char* form = step >= 86400 ? "date" : step >= 60 ? "minute" : "second";
  // Rounds up to a multiple of the step, so that labels show round times: with t0 = 1003 and a
  // step of 60, (1003 + 59) / 60 = 17 and the first label stands at 1020.
  const long long firstTick = (t0 + step - 1) / step * step;
  for (long long t = firstTick; t <= t1; t += step) {
    const double x = X(t);
    s += StrFormat("<line x1=\"%s\" x2=\"%s\" y1=\"%d\" y2=\"%d\" class=\"grid\"/>", Px(x).c_str(),
                   Px(x).c_str(), kTop, kTop + kPlotH + 5);
    s += StrFormat("<text x=\"%s\" y=\"%d\" class=\"tick\" text-anchor=\"middle\">%s</text>",
                   Px(x).c_str(), kTop + kPlotH + 18, TimeText(t, form).c_str());
  }
  if (step < 86400) // the date the clock labels belong to
    s += StrFormat("<text x=\"%d\" y=\"%d\" class=\"tick\">%s</text>", kLeft, kTop + kPlotH + 36,
                   TimeText(t0, "date").c_str());
  s += "\n";

  // Device-title changes, on the time axis.
  for (const TitleMark& mk : marks_) {
    if (mk.t < t0 || mk.t > t1) continue;
    const double x = X(mk.t);
    s += StrFormat("<line x1=\"%s\" x2=\"%s\" y1=\"%d\" y2=\"%d\" class=\"titleline\"/>",
                   Px(x).c_str(), Px(x).c_str(), kTop, kTop + kPlotH);
    // The number is the row in the Instruments table, which counts from 1 too.
    s += StrFormat(
        "<path d=\"M%s %dl-5 8h10z\" class=\"titlemark\"><title>instrument %d</title></path>",
        Px(x).c_str(), kTop + kPlotH, mk.instrument + 1);
    s += StrFormat("<text x=\"%s\" y=\"%d\" class=\"titlenum\" text-anchor=\"middle\">%d</text>",
                   Px(x).c_str(), kTop - 3, mk.instrument + 1);
  }
  s += "\n";

  const double gap = m.gap();
  std::string line, alarms;
  if (m.columns.empty()) {
    bool have = false;
    long long prevT = 0;
    for (const Point& p : m.raw) {
      // "L" carries the line on from the previous point and "M" starts a new piece, so a pause
      // longer than gap shows as a break. The first point has nothing before it and takes "M".
      line += StrFormat(have && double(p.t - prevT) <= gap ? "L%s %s" : "M%s %s",
                        Px(X(p.t)).c_str(), Px(Y(p.v)).c_str());
      have = true;
      prevT = p.t;
      if (p.alarm)
        alarms += StrFormat("<circle cx=\"%s\" cy=\"%s\" r=\"3.5\"/>", Px(X(p.t)).c_str(),
                            Px(Y(p.v)).c_str());
    }
    if (m.raw.size() == 1) line += "h0.01"; // a lone record still shows as a dot
  } else {
    // Each pixel column keeps its extremes, so no peak is lost.
    bool have = false;
    long long prevT = 0;
    double prevY = 0;
    for (int c = 0; c < kPlotW; ++c) {
      const Column& col = m.columns[static_cast<std::size_t>(c)];
      if (col.count == 0) continue;
      // The middle of the pixel.
      const double x = kLeft + c + 0.5;
      double ya = Y(col.max), yb = Y(col.min);
      // The pause is measured from the last record of the previous filled column to the first of
      // this one; the columns skipped between them do not matter by themselves.
      const bool joined = have && double(col.firstT - prevT) <= gap;
      // Starts the stroke at the end nearer to where the last one stopped, which keeps the joining
      // line short. With the last end at y = 100 and a column from 60 to 110, it enters at 110 and
      // leaves at 60.
      if (joined && std::fabs(prevY - yb) < std::fabs(prevY - ya)) std::swap(ya, yb);
      line += StrFormat(joined ? "L%s %sL%s %s" : "M%s %sL%s %s", Px(x).c_str(), Px(ya).c_str(),
                        Px(x).c_str(), Px(yb).c_str());
      // A stroke of no length may not be drawn; this sliver with its round caps shows as a dot.
      if (ya == yb) line += "h0.01";
      have = true;
      prevT = col.lastT;
      prevY = yb;
      if (col.alarm)
        alarms += StrFormat("<path d=\"M%s %sV%s\"/>", Px(x).c_str(), Px(Y(col.alarmMax)).c_str(),
                            Px(Y(col.alarmMin)).c_str());
    }
  }
  s += "<path class=\"series\" d=\"" + line + "\"/>\n";
  // Comes after the series, so the red marks lie on top of the line.
  if (!alarms.empty()) s += "<g class=\"alarms\">" + alarms + "</g>\n";
  s += "</svg>\n";
  return s;
}

std::string Report::Summary() const {
  std::string s =
      "<h2>Summary</h2>\n<table>\n<tr><th>Mode</th><th>Unit</th><th>Records</th><th>First</th>"
      "<th>Last</th><th>Min</th><th>Mean</th><th>Max</th></tr>\n";
  for (int mode = 0; mode < kModeCount; ++mode) {
    const ModeStats& m = modes_[mode];
    if (m.count == 0) continue;
    s += StrFormat("<tr><td>%s</td><td>%s</td><td class=\"n\">%lld</td><td>%s</td><td>%s</td>",
                   ModeTitle(mode).c_str(), ModeUnitShown(mode), m.count, Readable(m.first).c_str(),
                   Readable(m.last).c_str());
    // The mean divides by the records that had a value, not by all of them. A mode without any
    // value gets three empty cells, so the row keeps its eight columns.
    if (m.valued > 0)
      s += StrFormat("<td class=\"n\">%s</td><td class=\"n\">%s</td><td class=\"n\">%s</td></tr>\n",
                     Num(m.min).c_str(), Num(m.sum / double(m.valued)).c_str(), Num(m.max).c_str());
    else
      s += "<td></td><td></td><td></td></tr>\n";
  }
  if (sixCell_ > 0)
    s += StrFormat(
        "<tr><td>no mode</td><td></td><td class=\"n\">%lld</td><td colspan=\"5\">rows without a "
        "mode "
        "and value</td></tr>\n",
        sixCell_);
  s += "</table>\n";

  s += StrFormat("<h2>Alarm periods (%lld)</h2>\n", alarmCount_);
  if (alarmCount_ == 0) {
    s += "<p>No record was taken during an alarm.</p>\n";
  } else {
    s += "<table>\n<tr><th>Start</th><th>End</th><th>Duration</th></tr>\n";
    // The smaller of the stored and the shown number of rows; the note below compares with the
    // full count.
    for (std::size_t i = 0; i < alarms_.size() && i < kAlarmRowsShown; ++i) {
      const AlarmPeriod& a = alarms_[i];
      s += StrFormat("<tr><td>%s</td><td>%s%s</td><td class=\"n\">%s</td></tr>\n",
                     Readable(a.startText).c_str(), Readable(a.endText).c_str(),
                     a.open ? " (diary ends)" : "", Duration(a.end - a.start).c_str());
    }
    s += "</table>\n";
    if (alarmCount_ > static_cast<long long>(kAlarmRowsShown))
      s += StrFormat("<p>The first %llu of %lld alarm periods are listed.</p>\n",
                     static_cast<unsigned long long>(kAlarmRowsShown), alarmCount_);
  }

  s += "<h2>Instruments</h2>\n<table>\n<tr><th>#</th><th>Device "
       "title</th><th>Records</th><th>First</th>"
       "<th>Last</th></tr>\n";
  for (std::size_t i = 0; i < instruments_.size(); ++i) {
    const Instrument& in = instruments_[i];
    s += StrFormat(
        "<tr><td class=\"n\">%llu</td><td>%s</td><td "
        "class=\"n\">%lld</td><td>%s</td><td>%s</td></tr>\n",
        static_cast<unsigned long long>(i + 1),
        in.title.empty() ? "(no title row)" : Html(in.title).c_str(), in.records,
        Readable(in.first).c_str(), Readable(in.last).c_str());
  }
  s += "</table>\n";
  if (marksDropped_ > 0)
    s += StrFormat("<p>%lld further title changes are not marked on the chart.</p>\n",
                   marksDropped_);
  if (skipped_ > 0)
    s += StrFormat("<p>%lld rows that are not records of this program were passed over.</p>\n",
                   skipped_);
  return s;
}

// Renders from the gathered members without touching the diary again. The panels come first in
// order of mode number, then the legend and the tables.
std::string Report::Page() const {
  std::string s =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<title>Diary report</title>\n<style>\n"
      "body{font-family:sans-serif;margin:8px 12px;color:#222;max-width:1170px}\n"
      "h1{font-size:18px;margin:4px 0 8px}h2{font-size:16px;margin:18px 0 6px}\n"
      ".panel{display:block;margin:0 0 6px}.plot{fill:#fff;stroke:#888}\n"
      ".grid{stroke:#ddd;stroke-width:1}.tick{font-size:11px;fill:#444}\n"
      ".ptitle{font-size:14px;font-weight:bold}.prange{font-size:12px;fill:#444}\n"
      ".series{fill:none;stroke:" +
      std::string(kLineBlue) +
      ";stroke-width:1.4;stroke-linejoin:round;stroke-linecap:round}\n"
      ".alarms{fill:" +
      kAlarmRed + ";stroke:" + kAlarmRed +
      ";stroke-width:3;stroke-linecap:round}\n"
      ".alarmband{fill:#FF0000;fill-opacity:.10}\n"
      ".titleline{stroke:" +
      kTitleMark +
      ";stroke-width:1;stroke-dasharray:4 3}\n"
      ".titlemark{fill:" +
      kTitleMark + "}.titlenum{font-size:11px;fill:" + kTitleMark +
      "}\n"
      "table{border-collapse:collapse;font-size:13px}td,th{border:1px solid #bbb;padding:3px "
      "8px;text-align:left}\n"
      "td.n{text-align:right}.legend{font-size:12px;color:#444;margin:2px 0 10px}\n"
      ".key{display:inline-block;width:10px;height:10px;margin:0 4px 0 "
      "12px;vertical-align:middle}\n"
      "</style></head><body>\n<h1>Diary report</h1>\n";
  bool any = false;
  for (int mode = 0; mode < kModeCount; ++mode) {
    if (modes_[mode].count == 0) continue;
    s += Panel(mode);
    any = true;
  }
  if (!any) s += "<p>The diary holds no records with a mode.</p>\n";
  s += StrFormat(
      "<p class=\"legend\"><span class=\"key\" style=\"background:%s\"></span>record"
      "<span class=\"key\" style=\"background:%s\"></span>record during an alarm"
      "<span class=\"key\" style=\"background:#ffe5e5\"></span>alarm period"
      "<span class=\"key\" style=\"background:%s\"></span>device title changes (numbers as in "
      "Instruments). Gaps in the line are pauses longer than a few record periods.</p>\n",
      kLineBlue, kAlarmRed, kTitleMark);
  s += Summary();
  s += "</body></html>\n";
  return s;
}

} // namespace

// Builds the page in memory and hands it over in one Write, so nothing is written when the diary
// cannot be read. The caller opens out beforehand and commits it afterwards.
bool WriteReport(const std::string& diaryUtf8, OutputFile& out, std::string* why) {
  Report r;
  if (!r.Read(diaryUtf8, why)) return false;
  // Also reached when the program was interrupted, since Write returns false for that too.
  if (!out.Write(r.Page())) {
    *why = "the report could not be written";
    return false;
  }
  return true;
}

} // namespace cli
