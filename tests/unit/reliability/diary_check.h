// What a diary file must look like whatever happened while it was written:
// the header and header row of one language, then whole title rows and whole
// record rows numbered 1, 2, 3 ... in file order, then the closing tags, with
// the only "</table>" among them. Shared by the reliability tests and the
// diary fuzz target.
#pragma once
#include <cstdlib>
#include <string>
#include <string_view>

#include "diary/format.h"

namespace reliability {

struct DiaryShape {
  bool ok = false;
  std::string problem; // what is wrong, with its offset, when !ok
  int records = 0; // record rows
  int titles = 0; // device-title rows
};

inline DiaryShape CheckDiary(std::string_view s) {
  DiaryShape r;
  auto fail = [&](const std::string& why, std::size_t at) {
    r.ok = false;
    r.problem = why + " at byte " + std::to_string(at) + " of " + std::to_string(s.size());
    return r;
  };
  const std::string_view closing(kClosingTags, kClosingTagsLen);
  std::size_t at = std::string::npos;
  for (int language : {0, 1}) {
    const std::string head = DiaryHeader(language) + DiaryHeaderRow(language);
    if (s.substr(0, head.size()) == head) at = head.size();
  }
  if (at == std::string::npos) return fail("no diary header", 0);
  const std::string_view titleOpen = "<tr><td colspan = \"8\"><p>";
  const std::string_view titleClose = "</p></td></tr>\n";
  const std::string_view normal = kNormalOpener, alarm = kAlarmOpener;
  for (;;) {
    const std::string_view rest = s.substr(at);
    if (rest == closing) break;
    if (rest.substr(0, titleOpen.size()) == titleOpen) {
      const std::size_t end = rest.find(titleClose, titleOpen.size());
      if (end == std::string_view::npos) return fail("unfinished title row", at);
      if (rest.substr(titleOpen.size(), end - titleOpen.size()).find('<') != std::string_view::npos)
        return fail("markup inside a title row", at);
      at += end + titleClose.size();
      ++r.titles;
      continue;
    }
    std::size_t open = 0;
    if (rest.substr(0, normal.size()) == normal)
      open = normal.size();
    else if (rest.substr(0, alarm.size()) == alarm)
      open = alarm.size();
    else
      return fail("neither a row nor the closing tags", at);
    const std::size_t end = rest.find("</tr>", open);
    if (end == std::string_view::npos) return fail("unfinished record row", at);
    const std::string_view row = rest.substr(0, end + 5);
    if (row.find("<tr", 1) != std::string_view::npos) return fail("a row inside a row", at);
    const std::string expect = "<td>" + std::to_string(r.records + 1) + "</td>";
    if (row.substr(open, expect.size()) != expect)
      return fail("record out of sequence (expected number " + std::to_string(r.records + 1) + ")",
                  at);
    at += row.size();
    ++r.records;
  }
  if (s.find("</table>") != s.size() - closing.size())
    return fail("\"</table>\" before the end", s.find("</table>"));
  r.ok = true;
  return r;
}

} // namespace reliability
