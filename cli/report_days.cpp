/*
 * Turns the day rows of ReportStats into an HTML fragment: a small SVG chart of daily means per
 * mode, then a table of days and modes. DaysSection drives it, calling MeansChart for each mode
 * and appending the result, which is empty for a mode with nothing to plot. Both walk st.days in
 * stored order, and the chart relies on that order being ascending in time within a mode. The
 * statistics are only read.
 */
#include "cli/report_days.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "cli/message_text.h"
#include "cli/report_chart.h"
#include "cli/report_format.h"
#include "platform/strformat.h"

namespace cli {
namespace {

constexpr std::size_t kDayRowsShown = 400;
constexpr double kWidth = 1100, kHeight = 150, kLeft = 60, kRight = 12, kTop = 22, kBottom = 22;

// One mode's daily means as points on a line over the days they span; a day
// without records leaves a gap.
std::string MeansChart(const ReportStats& st, int mode) {
  long long first = 0, last = 0;
  double lo = 0, hi = 0;
  int n = 0;
  for (const StatsRow& d : st.days) {
    if (d.mode != mode || d.valued == 0) continue;
    const double m = d.Mean();
    if (!std::isfinite(m)) continue;
    // The first usable mean seeds both bounds, so the initial zeros never stretch the scale.
    if (n == 0) first = d.period, lo = hi = m;
    last = d.period;
    lo = std::min(lo, m);
    hi = std::max(hi, m);
    ++n;
  }
  if (n == 0) return "";
  // Equal means still need a range with some height: a lone mean of 2 gives 2 to 2.2, and 0 gives
  // 0 to 1. The cap keeps hi finite.
  if (hi <= lo) hi = std::min(lo + (lo == 0 ? 1 : std::fabs(lo) * 0.1), DBL_MAX);
  const long long end = first + std::max(last - first, 86400LL);
  const double plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
  auto x = [&](long long t) {
    return kLeft + plotW * Fraction(double(t), double(first), double(end), 0);
  };
  // SVG y grows downwards, hence one minus the fraction: hi lands on kTop, lo on the plot's bottom
  // edge.
  auto y = [&](double v) { return kTop + plotH * (1 - Fraction(v, lo, hi, 0.5)); };
  std::string s = StrFormat(
      "<svg class=\"panel daymeans\" data-mode=\"%d\" width=\"%g\" height=\"%g\" viewBox=\"0 0 %g "
      "%g\" role=\"img\">\n"
      "<text class=\"ptitle\" x=\"%g\" y=\"15\">%s</text>\n"
      "<rect class=\"plot\" x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\"/>\n"
      "<text class=\"tick\" x=\"%g\" y=\"%g\" text-anchor=\"end\">%s</text>\n"
      "<text class=\"tick\" x=\"%g\" y=\"%g\" text-anchor=\"end\">%s</text>\n"
      "<text class=\"tick\" x=\"%g\" y=\"%g\">%s</text>\n"
      "<text class=\"tick\" x=\"%g\" y=\"%g\" text-anchor=\"end\">%s</text>\n",
      mode, kWidth, kHeight, kWidth, kHeight, kLeft,
      Text<CliText::ReportDailyMean>(Html(ModeTitle(mode)), Html(ModeUnitShown(mode))).c_str(), kLeft, kTop, plotW, plotH, kLeft - 4, kTop + 4,
      Num(hi).c_str(), kLeft - 4, kTop + plotH, Num(lo).c_str(), kLeft, kHeight - 6,
      TimeText(first, TimeForm::Date).c_str(), kWidth - kRight, kHeight - 6,
      TimeText(last, TimeForm::Date).c_str());
  std::string line;
  long long prev = 0;
  for (const StatsRow& d : st.days) {
    if (d.mode != mode || d.valued == 0 || !std::isfinite(d.Mean())) continue;
    const std::string p = Px(x(d.period)) + "," + Px(y(d.Mean()));
    // Consecutive days differ by exactly 86400 s. A day missing between two others makes that
    // 172800, so the line so far is written out and a new one begins.
    if (!line.empty() && d.period - prev > 86400) {
      s += "<polyline class=\"series\" points=\"" + line + "\"/>\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + p;
    // A polyline with one point shows no line, so the dot is what makes an isolated day visible.
    s += "<circle class=\"lone\" r=\"2.5\" cx=\"" + Px(x(d.period)) + "\" cy=\"" + Px(y(d.Mean())) +
         "\"/>\n";
    prev = d.period;
  }
  if (!line.empty()) s += "<polyline class=\"series\" points=\"" + line + "\"/>\n";
  return s + "</svg>\n";
}

} // namespace

std::string DaysSection(const ReportStats& st) {
  if (st.days.empty()) return "";
  std::string s = "<h2>" + Text<CliText::ReportDays>() + "</h2>\n";
  for (int mode = 0; mode < kModeCount; ++mode) s += MeansChart(st, mode);
  s += "<table class=\"days\">\n" +
       HeadingRow({Text<CliText::ReportDay>(), Text<CliText::ReportMode>(),
                   Text<CliText::ReportRecords>(), Text<CliText::ReportMin>(),
                   Text<CliText::ReportMean>(), Text<CliText::ReportMax>(),
                   Text<CliText::ReportInAlarm>(), Text<CliText::ReportDoseReceived>()});
  std::size_t shown = 0;
  for (const StatsRow& d : st.days) {
    // ModeTitle indexes kModes with the mode, so a negative one must not reach it. Rows skipped
    // here don't count towards the limit.
    if (d.mode < 0) continue;
    // Counting before the test lets shown reach 401 only when a further row exists; exactly 400
    // rows therefore bring no note below the table.
    if (++shown > kDayRowsShown) break;
    const bool v = d.valued > 0;
    // The temporaries behind the c_str() pointers live until this statement ends. Rounding the
    // dose to nine decimals makes a summation residue such as 3e-12 print as 0.
    s += StrFormat(
        "<tr><td>%s</td><td>%s</td><td class=\"n\">%lld</td><td class=\"n\">%s</td>"
        "<td class=\"n\">%s</td><td class=\"n\">%s</td><td class=\"n\">%s</td>"
        "<td class=\"n\">%s</td></tr>\n",
        TimeText(d.period, TimeForm::Date).c_str(), Html(ModeTitle(d.mode)).c_str(), d.count,
        v ? Num(d.min).c_str() : "", v ? Num(d.Mean()).c_str() : "", v ? Num(d.max).c_str() : "",
        Duration(d.alarmSeconds).c_str(), Num(std::round(d.doseMsv * 1e9) / 1e9).c_str());
  }
  s += "</table>\n";
  if (shown > kDayRowsShown || st.daysDropped > 0)
    s += "<p>" +
         Text<CliText::ReportDayRowsListed>(std::to_string(kDayRowsShown),
                                            "<code>dosedesk-cli diary stats</code>") +
         "</p>\n";
  return s;
}

} // namespace cli
