#include <string>

#include "cli/report.h"
#include "cli/report_chart.h"
#include "cli/report_days.h"
#include "cli/report_format.h"
#include "cli/report_stats.h"
#include "platform/strformat.h"

namespace cli {
namespace {

constexpr std::size_t kAlarmRowsShown = 200;

std::string Style() {
  return std::string(
             "<style>\n"
             "body{font-family:sans-serif;margin:8px 12px;color:#222;max-width:1170px}\n"
             "h1{font-size:18px;margin:4px 0 8px}h2{font-size:16px;margin:18px 0 6px}\n"
             ".panel{display:block;margin:0 0 6px}.plot{fill:#fff;stroke:#888}\n"
             ".grid{stroke:#ddd;stroke-width:1}.tick{font-size:11px;fill:#444}\n"
             ".ptitle{font-size:14px;font-weight:bold}.prange{font-size:12px;fill:#444}\n"
             ".series{fill:none;stroke:") +
         kLineBlue +
         ";stroke-width:1.4;stroke-linejoin:round;stroke-linecap:round}\n"
         ".lone{fill:" +
         kLineBlue +
         "}\n"
         ".alarms{fill:" +
         kAlarmRed + ";stroke:" + kAlarmRed +
         ";stroke-width:3;stroke-linecap:round}\n"
         ".alarmband{fill:#FF0000;fill-opacity:.10}\n"
         ".titleline{stroke:" +
         kTitleMarkColour +
         ";stroke-width:1;stroke-dasharray:4 3}\n"
         ".titlemark{fill:" +
         kTitleMarkColour + "}.titlenum{font-size:11px;fill:" + kTitleMarkColour +
         "}\n"
         "table{border-collapse:collapse;font-size:13px}td,th{border:1px solid #bbb;padding:3px "
         "8px;text-align:left}\n"
         "td.n{text-align:right}.legend{font-size:12px;color:#444;margin:2px 0 10px}\n"
         ".key{display:inline-block;width:10px;height:10px;margin:0 4px 0 "
         "12px;vertical-align:middle}\n"
         "</style>";
}

std::string Legend() {
  return StrFormat(
      "<p class=\"legend\"><span class=\"key\" style=\"background:%s\"></span>record"
      "<span class=\"key\" style=\"background:%s\"></span>record during an alarm"
      "<span class=\"key\" style=\"background:#ffe5e5\"></span>alarm period"
      "<span class=\"key\" style=\"background:%s\"></span>device title changes (numbers as in "
      "Instruments). Gaps in the line are pauses longer than a few record periods.</p>\n",
      kLineBlue, kAlarmRed, kTitleMarkColour);
}

std::string ModeTable(const ReportStats& st) {
  std::string s =
      "<h2>Summary</h2>\n<table>\n<tr><th>Mode</th><th>Unit</th><th>Records</th><th>First</th>"
      "<th>Last</th><th>Min</th><th>Mean</th><th>Max</th></tr>\n";
  for (int mode = 0; mode < kModeCount; ++mode) {
    const ModeStats& m = st.modes[mode];
    if (m.count == 0) continue;
    s += StrFormat("<tr><td>%s</td><td>%s</td><td class=\"n\">%lld</td><td>%s</td><td>%s</td>",
                   ModeTitle(mode).c_str(), ModeUnitShown(mode), m.count,
                   Html(Readable(m.first)).c_str(), Html(Readable(m.last)).c_str());
    if (m.valued > 0)
      s += StrFormat("<td class=\"n\">%s</td><td class=\"n\">%s</td><td class=\"n\">%s</td></tr>\n",
                     Num(m.min).c_str(), Num(m.Mean()).c_str(), Num(m.max).c_str());
    else
      s += "<td></td><td></td><td></td></tr>\n";
  }
  if (st.sixCell > 0)
    s += StrFormat(
        "<tr><td>no mode</td><td></td><td class=\"n\">%lld</td><td colspan=\"5\">rows without a "
        "mode and value</td></tr>\n",
        st.sixCell);
  return s + "</table>\n";
}

std::string AlarmTable(const ReportStats& st) {
  std::string s = StrFormat("<h2>Alarm periods (%lld)</h2>\n", st.alarmCount);
  if (st.alarmCount == 0) return s + "<p>No record was taken during an alarm.</p>\n";
  s += "<table>\n<tr><th>Start</th><th>End</th><th>Duration</th></tr>\n";
  for (std::size_t i = 0; i < st.alarms.size() && i < kAlarmRowsShown; ++i) {
    const AlarmPeriod& a = st.alarms[i];
    s += StrFormat("<tr><td>%s</td><td>%s%s</td><td class=\"n\">%s</td></tr>\n",
                   Html(Readable(a.startText)).c_str(), Html(Readable(a.endText)).c_str(),
                   a.open ? " (diary ends)" : "", Duration(a.end - a.start).c_str());
  }
  s += "</table>\n";
  if (st.alarmCount > static_cast<long long>(kAlarmRowsShown))
    s += StrFormat("<p>The first %llu of %lld alarm periods are listed.</p>\n",
                   static_cast<unsigned long long>(kAlarmRowsShown), st.alarmCount);
  return s;
}

std::string InstrumentTable(const ReportStats& st) {
  std::string s =
      "<h2>Instruments</h2>\n<table>\n<tr><th>#</th><th>Device title</th><th>Records</th>"
      "<th>First</th><th>Last</th></tr>\n";
  for (std::size_t i = 0; i < st.instruments.size(); ++i) {
    const Instrument& in = st.instruments[i];
    s += StrFormat(
        "<tr><td class=\"n\">%llu</td><td>%s</td><td class=\"n\">%lld</td><td>%s</td><td>%s</td>"
        "</tr>\n",
        static_cast<unsigned long long>(i + 1),
        in.title.empty() ? "(no title row)" : Html(in.title).c_str(), in.records,
        Html(Readable(in.first)).c_str(), Html(Readable(in.last)).c_str());
  }
  s += "</table>\n";
  if (st.marksDropped > 0)
    s += StrFormat("<p>%lld further title changes are not marked on the chart.</p>\n",
                   st.marksDropped);
  if (st.skipped > 0)
    s += StrFormat("<p>%lld rows that are not records of this program were passed over.</p>\n",
                   st.skipped);
  return s;
}

} // namespace

std::string ReportPage(const ReportStats& st) {
  std::string s =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<title>Diary report</title>\n" +
      Style() + "</head><body>\n<h1>Diary report</h1>\n";
  bool any = false;
  for (int mode = 0; mode < kModeCount; ++mode) {
    if (st.modes[mode].count == 0) continue;
    s += ChartPanel(st, mode);
    any = true;
  }
  if (!any) s += "<p>The diary holds no records with a mode.</p>\n";
  s += Legend();
  s += ModeTable(st) + DaysSection(st) + AlarmTable(st) + InstrumentTable(st);
  return s + "</body></html>\n";
}

} // namespace cli
