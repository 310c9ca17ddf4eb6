#include "cli/report_chart.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "cli/message_text.h"
#include "cli/report_format.h"
#include "platform/strformat.h"
#include "text/texts.h"

namespace cli {
namespace {

// The page fits a window 1200 px wide: an SVG 1160 wide in a body with a small margin.
constexpr int kWidth = 1160;
constexpr int kLeft = 72, kRight = 18, kTop = 34, kBottom = 44, kPanelHeight = 250;
constexpr int kPlotW = kWidth - kLeft - kRight;
constexpr int kPlotH = kPanelHeight - kTop - kBottom;
// About the advance of a digit in the 11 px tick font: where a label would
// run past the panel's edge.
constexpr double kTickCharPx = 6.5;

// Time to x and value to y, finite and inside the plot for any input.
struct Scale {
  long long t0 = 0, t1 = 1;
  double lo = 0, hi = 1;
  double X(long long t) const {
    return kLeft + Fraction(double(t), double(t0), double(t1), 0) * kPlotW;
  }
  double Y(double v) const { return kTop + kPlotH - Fraction(v, lo, hi, 0.5) * kPlotH; }
};

Scale ScaleOf(const ModeStats& m) {
  Scale s;
  s.t0 = m.firstT;
  s.t1 = std::max(m.lastT, m.firstT + 1);
  double lo = m.valued ? m.min : 0, hi = m.valued ? m.max : 1;
  const double half = hi / 2 - lo / 2;
  const double pad = half < 5e-13 ? std::max(std::fabs(hi) * 0.1, 1e-3) : half * 0.12;
  lo = std::max(lo - pad, -DBL_MAX);
  hi = std::min(hi + pad, DBL_MAX);
  if (m.min >= 0 && lo < 0) lo = 0;
  s.lo = lo;
  s.hi = hi;
  return s;
}

// Ticks at round steps, as many as fit.
std::vector<double> ValueTicks(double lo, double hi) {
  const double raw = (hi / 2 - lo / 2) / 2.5; // a fifth of the range
  const double mag = std::pow(10, std::floor(std::log10(raw)));
  double step = mag;
  for (double f : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (f * mag >= raw) {
      step = f * mag;
      break;
    }
  std::vector<double> ticks;
  if (!std::isfinite(step) || step <= 0) return ticks;
  for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9 && ticks.size() < 12;
       v += step) {
    if (!std::isfinite(v)) break;
    ticks.push_back(v);
    if (v + step == v) break; // the step is lost in the value's precision
  }
  return ticks;
}

std::string Head(const ModeStats& m, int mode) {
  std::string s = StrFormat(
      "<svg class=\"panel\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" role=\"img\">\n",
      kWidth, kPanelHeight, kWidth, kPanelHeight);
  s += StrFormat("<text x=\"%d\" y=\"20\" class=\"ptitle\">%s (%s)</text>", kLeft,
                 ModeTitle(mode).c_str(), ModeUnitShown(mode));
  s += StrFormat("<text x=\"%d\" y=\"20\" class=\"prange\" text-anchor=\"end\">%s</text>\n",
                 kLeft + kPlotW,
                 Text<CliText::ReportChartRange>(Records(m.count), Html(Readable(m.first)),
                                                 Html(Readable(m.last)))
                     .c_str());
  s += StrFormat("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" class=\"plot\"/>\n", kLeft,
                 kTop, kPlotW, kPlotH);
  return s;
}

// Alarm periods, shaded; many short ones merge into the pixel columns they cover.
std::string AlarmBands(const std::vector<AlarmPeriod>& alarms, const Scale& sc) {
  std::vector<char> shaded(kPlotW, 0);
  for (const AlarmPeriod& a : alarms) {
    if (a.end < sc.t0 || a.start > sc.t1) continue;
    // X is inside the plot, so the columns are too.
    const int c0 = std::min(static_cast<int>(std::floor(sc.X(a.start))) - kLeft, kPlotW - 1);
    const int c1 = std::clamp(static_cast<int>(std::ceil(sc.X(a.end))) - kLeft, c0 + 1, kPlotW);
    std::fill(shaded.begin() + c0, shaded.begin() + c1, 1);
  }
  std::string s;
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
  return s + "\n";
}

std::string ValueAxis(const Scale& sc) {
  std::string s;
  for (double v : ValueTicks(sc.lo, sc.hi)) {
    const double y = sc.Y(v);
    s += StrFormat("<line x1=\"%d\" x2=\"%d\" y1=\"%s\" y2=\"%s\" class=\"grid\"/>", kLeft,
                   kLeft + kPlotW, Px(y).c_str(), Px(y).c_str());
    s += StrFormat("<text x=\"%d\" y=\"%s\" class=\"tick\" text-anchor=\"end\">%s</text>",
                   kLeft - 6, Px(y + 4).c_str(), Num(v).c_str());
  }
  return s + "\n";
}

// A round step that gives at most seven labels.
long long TimeStep(long long span) {
  static constexpr long long kSteps[] = {
      1,    2,    5,     10,    15,    30,    60,     120,    300,     600,     900,     1800,
      3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800, 1209600, 2592000, 7776000, 31536000};
  for (long long st : kSteps)
    if (span / st <= 6) return st;
  const long long year = kSteps[sizeof kSteps / sizeof kSteps[0] - 1];
  return (span / 6 / year + 1) * year;
}

std::string TimeAxis(const Scale& sc) {
  const long long step = TimeStep(sc.t1 - sc.t0);
  const TimeForm form = step >= 86400 ? TimeForm::Date
                        : step >= 60  ? TimeForm::Minute
                                      : TimeForm::Second;
  std::string s;
  const long long firstTick = (sc.t0 + step - 1) / step * step;
  for (long long t = firstTick; t <= sc.t1; t += step) {
    const double x = sc.X(t);
    const std::string label = TimeText(t, form);
    // A label centred on a tick near the right edge would be cut off there.
    const bool atEdge = x + label.size() * kTickCharPx / 2 > kWidth - 2;
    s += StrFormat("<line x1=\"%s\" x2=\"%s\" y1=\"%d\" y2=\"%d\" class=\"grid\"/>", Px(x).c_str(),
                   Px(x).c_str(), kTop, kTop + kPlotH + 5);
    s += StrFormat("<text x=\"%s\" y=\"%d\" class=\"tick\" text-anchor=\"%s\">%s</text>",
                   Px(x).c_str(), kTop + kPlotH + 18, atEdge ? "end" : "middle", label.c_str());
  }
  if (step < 86400) // the date the clock labels belong to
    s += StrFormat("<text x=\"%d\" y=\"%d\" class=\"tick\">%s</text>", kLeft, kTop + kPlotH + 36,
                   TimeText(sc.t0, TimeForm::Date).c_str());
  return s + "\n";
}

// Device-title changes, on the time axis.
std::string TitleMarks(const std::vector<TitleMark>& marks, const Scale& sc) {
  std::string s;
  for (const TitleMark& mk : marks) {
    if (mk.t < sc.t0 || mk.t > sc.t1) continue;
    const std::string x = Px(sc.X(mk.t));
    s += StrFormat("<line x1=\"%s\" x2=\"%s\" y1=\"%d\" y2=\"%d\" class=\"titleline\"/>", x.c_str(),
                   x.c_str(), kTop, kTop + kPlotH);
    s += StrFormat(
        "<path d=\"M%s %dl-5 8h10z\" class=\"titlemark\"><title>%s</title></path>", x.c_str(),
        kTop + kPlotH, Text<CliText::ReportTitleMark>(std::to_string(mk.instrument + 1)).c_str());
    s += StrFormat("<text x=\"%s\" y=\"%d\" class=\"titlenum\" text-anchor=\"middle\">%d</text>",
                   x.c_str(), kTop - 3, mk.instrument + 1);
  }
  return s + "\n";
}

struct Series {
  std::string line, lone, alarms;
};

// Every record a point; pauses longer than the gap break the line, and a
// point with no neighbour on the line is a dot of its own.
Series RawSeries(const ModeStats& m, const Scale& sc) {
  Series out;
  const double gap = m.Gap();
  const std::vector<Point>& pts = m.raw;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const Point& p = pts[i];
    const std::string x = Px(sc.X(p.t)), y = Px(sc.Y(p.v));
    const bool joinedBefore = i > 0 && double(p.t - pts[i - 1].t) <= gap;
    const bool joinedAfter = i + 1 < pts.size() && double(pts[i + 1].t - p.t) <= gap;
    out.line += StrFormat(joinedBefore ? "L%s %s" : "M%s %s", x.c_str(), y.c_str());
    if (!joinedBefore && !joinedAfter)
      out.lone += StrFormat("<circle cx=\"%s\" cy=\"%s\" r=\"2.5\"/>", x.c_str(), y.c_str());
    if (p.alarm)
      out.alarms += StrFormat("<circle cx=\"%s\" cy=\"%s\" r=\"3.5\"/>", x.c_str(), y.c_str());
  }
  return out;
}

// Each pixel column keeps its extremes, so no peak is lost.
Series ColumnSeries(const ModeStats& m, const Scale& sc) {
  Series out;
  const double gap = m.Gap();
  const std::vector<Column> cols = m.bins.Columns(sc.t0, sc.t1, kPlotW);
  bool have = false;
  long long prevT = 0;
  double prevY = 0;
  for (int c = 0; c < kPlotW; ++c) {
    const Column& col = cols[static_cast<std::size_t>(c)];
    if (col.count == 0) continue;
    const std::string x = Px(kLeft + c + 0.5);
    double ya = sc.Y(col.max), yb = sc.Y(col.min);
    const bool joined = have && double(col.firstT - prevT) <= gap;
    if (joined && std::fabs(prevY - yb) < std::fabs(prevY - ya)) std::swap(ya, yb);
    out.line += StrFormat(joined ? "L%s %sL%s %s" : "M%s %sL%s %s", x.c_str(), Px(ya).c_str(),
                          x.c_str(), Px(yb).c_str());
    if (ya == yb) out.line += "h0.01";
    have = true;
    prevT = col.lastT;
    prevY = yb;
    if (col.alarm)
      out.alarms += StrFormat("<path d=\"M%s %sV%s\"/>", x.c_str(), Px(sc.Y(col.alarmMax)).c_str(),
                              Px(sc.Y(col.alarmMin)).c_str());
  }
  return out;
}

} // namespace

double Fraction(double v, double lo, double hi, double otherwise) {
  // Halves, so that neither difference overflows.
  const double f = (v / 2 - lo / 2) / (hi / 2 - lo / 2);
  return std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : otherwise;
}

// The report is in English: the window's English name of the mode.
std::string ModeTitle(int mode) { return UiTextUtf8(kModes[mode].title, MessageLanguage()); }
// The Dose rows carry no value: their panel shows the accumulated dose, in
// the diary's own unit.
const char* ModeUnitShown(int mode) { return IsMode(mode, Mode::Dose) ? "mSv" : kModes[mode].unit; }

std::string ChartPanel(const ReportStats& stats, int mode) {
  const ModeStats& m = stats.modes[mode];
  const Scale sc = ScaleOf(m);
  std::string s = Head(m, mode);
  s += AlarmBands(stats.alarms, sc);
  s += ValueAxis(sc);
  s += TimeAxis(sc);
  s += TitleMarks(stats.marks, sc);
  const Series series = m.valued > kReportRawPoints ? ColumnSeries(m, sc) : RawSeries(m, sc);
  s += "<path class=\"series\" d=\"" + series.line + "\"/>\n";
  if (!series.lone.empty()) s += "<g class=\"lone\">" + series.lone + "</g>\n";
  if (!series.alarms.empty()) s += "<g class=\"alarms\">" + series.alarms + "</g>\n";
  s += "</svg>\n";
  return s;
}

} // namespace cli
