/*
 * Stateless helpers that turn values into the strings the report pages are assembled from. Html
 * does the escaping and HeadingRow applies it to its cells, while Readable returns its text
 * unescaped, so callers wrap it themselves. Times are split by plain arithmetic on seconds, with
 * no time zone applied.
 */
#include "cli/report_format.h"

#include <cmath>

#include "cli/message_text.h"
#include "platform/civil_date.h"
#include "platform/strformat.h"

namespace cli {

// Apostrophes pass through, so the result belongs in element content or double-quoted attributes.
std::string Html(std::string_view s) {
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

std::string Num(double v) { return std::isfinite(v) ? StrFormat("%.6g", v) : "-"; }
std::string Px(double v) { return StrFormat("%.1f", v); }

std::string Records(long long n) {
  return CountText<CliText::RecordsOne, CliText::RecordsFew, CliText::RecordsMany>(n);
}

std::string HeadingRow(std::initializer_list<std::string_view> headings) {
  std::string row = "<tr>";
  for (std::string_view h : headings) row += "<th>" + Html(h) + "</th>";
  return row + "</tr>\n";
}

std::string Readable(std::string_view iso) {
  std::string s(iso);
  if (s.size() > 10) s[10] = ' ';
  return s;
}

std::string TimeText(long long t, TimeForm form) {
  // Rounds down for negative times too, keeping s within 0 to 86399: t = -1 gives day -1 and
  // 23:59:59.
  const long long days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  const long long s = t - days * 86400;
  const plat::CivilDate d = plat::CivilFromDays(days);
  const int hh = static_cast<int>(s / 3600), mm = static_cast<int>(s / 60 % 60),
            ss = static_cast<int>(s % 60);
  switch (form) {
    case TimeForm::Date: return StrFormat("%04lld-%02d-%02d", d.year, d.month, d.day);
    case TimeForm::Minute: return StrFormat("%02d-%02d %02d:%02d", d.month, d.day, hh, mm);
    case TimeForm::Second: break;
  }
  return StrFormat("%02d:%02d:%02d", hh, mm, ss);
}

std::string Duration(long long s) {
  if (s < 0) return "-"; // the PC's clock was set back in between
  if (s < 60) return StrFormat("%lld s", s);
  if (s < 3600)
    return s % 60 ? StrFormat("%lld min %lld s", s / 60, s % 60) : StrFormat("%lld min", s / 60);
  // From an hour up the smaller remainder is cut, not rounded: 7530 s reads "2 h 5 min".
  if (s < 86400) return StrFormat("%lld h %lld min", s / 3600, s / 60 % 60);
  return StrFormat("%lld d %lld h", s / 86400, s / 3600 % 24);
}

} // namespace cli
