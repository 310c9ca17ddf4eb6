/*
 * Builds the whole report as one HTML string from figures that ReportStats has already gathered.
 * ReportPage writes the head with its inline styles, a chart panel for each mode that has records,
 * the legend, and then the summary, daily, alarm and instrument sections. The helpers only read
 * the statistics and return fragments, so their order is simply the order on the page. Times and
 * titles taken from the diary pass through Html before they enter the markup, while message texts
 * are inserted as they are. The statistics must be complete beforehand, since nothing here reads
 * records.
 */
#include <string>

#include "cli/message_text.h"
#include "cli/report.h"
#include "cli/report_chart.h"
#include "cli/report_days.h"
#include "cli/report_format.h"
#include "cli/report_stats.h"
#include "platform/strformat.h"

namespace cli {
namespace {

// Limits the rows printed, not the periods counted: the heading still gives the full number.
constexpr std::size_t kAlarmRowsShown = 200;

// The outer std::string makes the first plus a string concatenation, because the colour constants
// are plain C strings and two of those cannot be added. Legend uses the same constants, so its
// keys match the drawn lines.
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

// Arguments go in pairs, a colour and then its label, except for the third key. Its fixed #ffe5e5
// is what the alarm band's red at 0.10 opacity gives over white: 255 * 0.9 is about 229, or e5.
// Change one and the other must follow.
std::string Legend() {
  return StrFormat(
      "<p class=\"legend\"><span class=\"key\" style=\"background:%s\"></span>%s"
      "<span class=\"key\" style=\"background:%s\"></span>%s"
      "<span class=\"key\" style=\"background:#ffe5e5\"></span>%s"
      "<span class=\"key\" style=\"background:%s\"></span>%s</p>\n",
      kLineBlue, Text<CliText::ReportLegendRecord>().c_str(), kAlarmRed,
      Text<CliText::ReportLegendAlarmRecord>().c_str(),
      Text<CliText::ReportLegendAlarmPeriod>().c_str(), kTitleMarkColour,
      Text<CliText::ReportLegendTitleChanges>().c_str());
}

std::string ModeTable(const ReportStats& st) {
  std::string s = "<h2>" + Text<CliText::ReportSummary>() + "</h2>\n<table>\n" +
                  HeadingRow({Text<CliText::ReportMode>(), Text<CliText::ReportUnit>(),
                              Text<CliText::ReportRecords>(), Text<CliText::ReportFirst>(),
                              Text<CliText::ReportLast>(), Text<CliText::ReportMin>(),
                              Text<CliText::ReportMean>(), Text<CliText::ReportMax>()});
  for (int mode = 0; mode < kModeCount; ++mode) {
    const ModeStats& m = st.modes[mode];
    if (m.count == 0) continue;
    s += StrFormat("<tr><td>%s</td><td>%s</td><td class=\"n\">%lld</td><td>%s</td><td>%s</td>",
                   ModeTitle(mode).c_str(), ModeUnitShown(mode), m.count,
                   Html(Readable(m.first)).c_str(), Html(Readable(m.last)).c_str());
    // A mode can have records but no readable value. Mean would then divide zero by zero, so three
    // empty cells are written instead, which keep the row at eight columns.
    if (m.valued > 0)
      s += StrFormat("<td class=\"n\">%s</td><td class=\"n\">%s</td><td class=\"n\">%s</td></tr>\n",
                     Num(m.min).c_str(), Num(m.Mean()).c_str(), Num(m.max).c_str());
    else
      s += "<td></td><td></td><td></td></tr>\n";
  }
  // Records without a mode have no entry in modes and get a closing row of their own: three cells
  // plus one spanning five make up the eight columns.
  if (st.sixCell > 0)
    s += StrFormat(
        "<tr><td>%s</td><td></td><td class=\"n\">%lld</td><td colspan=\"5\">%s</td></tr>\n",
        Text<CliText::ReportNoMode>().c_str(), st.sixCell,
        Text<CliText::ReportRowsWithoutMode>().c_str());
  return s + "</table>\n";
}

std::string AlarmTable(const ReportStats& st) {
  std::string s =
      "<h2>" + Text<CliText::ReportAlarmPeriods>(std::to_string(st.alarmCount)) + "</h2>\n";
  if (st.alarmCount == 0) return s + "<p>" + Text<CliText::ReportNoAlarm>() + "</p>\n";
  s += "<table>\n" + HeadingRow({Text<CliText::ReportStart>(), Text<CliText::ReportEnd>(),
                                  Text<CliText::ReportDuration>()});
  // Both bounds are needed: the list may be shorter than the limit, and it may hold far more
  // periods than the page shows.
  for (std::size_t i = 0; i < st.alarms.size() && i < kAlarmRowsShown; ++i) {
    const AlarmPeriod& a = st.alarms[i];
    // Escaped once here, since the value is used either alone or inside the message for a period
    // that is still open.
    const std::string end = Html(Readable(a.endText));
    s += StrFormat("<tr><td>%s</td><td>%s</td><td class=\"n\">%s</td></tr>\n",
                   Html(Readable(a.startText)).c_str(),
                   (a.open ? Text<CliText::ReportDiaryEnds>(end) : end).c_str(),
                   Duration(a.end - a.start).c_str());
  }
  s += "</table>\n";
  // Compares the full count, not the stored list. With 250 periods the table has 200 rows and the
  // note names 200 and 250.
  if (st.alarmCount > static_cast<long long>(kAlarmRowsShown))
    s += "<p>" +
         Text<CliText::ReportAlarmsListed>(std::to_string(kAlarmRowsShown),
                                           std::to_string(st.alarmCount)) +
         "</p>\n";
  return s;
}

std::string InstrumentTable(const ReportStats& st) {
  std::string s = "<h2>" + Text<CliText::ReportInstruments>() + "</h2>\n<table>\n" +
                  HeadingRow({"#", Text<CliText::ReportDeviceTitle>(),
                              Text<CliText::ReportRecords>(), Text<CliText::ReportFirst>(),
                              Text<CliText::ReportLast>()});
  for (std::size_t i = 0; i < st.instruments.size(); ++i) {
    const Instrument& in = st.instruments[i];
    // Numbering starts at 1, while the index into instruments starts at 0. The cast fits the
    // argument to %llu whatever the width of size_t.
    s += StrFormat(
        "<tr><td class=\"n\">%llu</td><td>%s</td><td class=\"n\">%lld</td><td>%s</td><td>%s</td>"
        "</tr>\n",
        static_cast<unsigned long long>(i + 1),
        (in.title.empty() ? Text<CliText::ReportNoTitleRow>() : Html(in.title)).c_str(), in.records,
        Html(Readable(in.first)).c_str(), Html(Readable(in.last)).c_str());
  }
  s += "</table>\n";
  if (st.marksDropped > 0)
    s += "<p>" + Text<CliText::ReportMarksDropped>(std::to_string(st.marksDropped)) + "</p>\n";
  if (st.skipped > 0)
    s += "<p>" + Text<CliText::RowsPassedOver>(std::to_string(st.skipped)) + ".</p>\n";
  return s;
}

} // namespace

// Call it after ReadAll has returned true, because the daily rows are complete only then.
std::string ReportPage(const ReportStats& st) {
  const std::string title = Text<CliText::ReportTitle>();
  std::string s = std::string("<!DOCTYPE html>\n<html lang=\"") +
                  (MessageLanguage() == 0 ? "ru" : "en") +
                  "\"><head><meta charset=\"utf-8\">\n<title>" + title + "</title>\n" + Style() +
                  "</head><body>\n<h1>" + title + "</h1>\n";
  bool any = false;
  for (int mode = 0; mode < kModeCount; ++mode) {
    // Tests count, not valued, so a mode whose records hold no readable value is still passed to
    // ChartPanel.
    if (st.modes[mode].count == 0) continue;
    s += ChartPanel(st, mode);
    any = true;
  }
  if (!any) s += "<p>" + Text<CliText::ReportNoModeRecords>() + "</p>\n";
  s += Legend();
  s += ModeTable(st) + DaysSection(st) + AlarmTable(st) + InstrumentTable(st);
  return s + "</body></html>\n";
}

} // namespace cli
