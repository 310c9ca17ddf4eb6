// The bytes the diary tests compare with: the closing tags, a device title,
// the English empty diary, and small helpers over them.
#pragma once
#include <cstddef>
#include <string>

namespace diarytest {

inline const std::string kClosing = "</table></body></html>";
inline const std::string kTitle = "VTR-61ZE1 , number 1187 , produced 14/05/19 , firmware 3.2";

// The English empty diary, byte for byte.
inline const std::string kEmptyEnglish =
    "<!DOCTYPE html>\n"
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">\n"
    "<title>Diary</title></head><body>\n"
    "<table border=\"1\" width=\"1\">\n"
    "<tr><td>NN</td>\n<td>Date</td>\n<td>Time</td>\n<td>Dose(mSv)</td>\n<td>Exposure(min)</td>\n"
    "<td>Mode</td>\n<td>Value</td>\n<td>Stat. mist.(%)</td></tr>\n"
    "</table></body></html>";

inline std::string TitleRow(const std::string& escapedTitle) {
  return "<tr><td colspan = \"8\"><p>" + escapedTitle + "</p></td></tr>\n";
}

inline std::string WithoutClosing(const std::string& s) {
  return s.substr(0, s.size() - kClosing.size());
}

inline size_t Occurrences(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

} // namespace diarytest
