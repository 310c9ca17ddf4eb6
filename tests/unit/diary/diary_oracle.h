// The tests' own verdicts on a diary held in memory, written plainly over
// the whole content: the streaming scan (diary/scan.h), the choice and the
// reader are checked against them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "diary/format.h"
#include "diary/scan.h"

namespace diaryoracle {

inline std::size_t CountOf(std::string_view content, std::string_view needle, std::size_t limit) {
  std::size_t n = 0;
  const std::boyer_moore_horspool_searcher<const char*> s(needle.data(),
                                                          needle.data() + needle.size());
  const char* p = content.data();
  const char* end = content.data() + content.size();
  while (n < limit) {
    auto hit = s(p, end);
    if (hit.first == end) break;
    ++n;
    p = hit.first + 1;
  }
  return n;
}

} // namespace diaryoracle

// The verdicts of ScanDiaryFile on content in memory (never Unfinished).
inline DiaryContent ClassifyDiary(std::string_view content) {
  const std::string_view prefix = kDiaryHeadStart;
  const std::string_view closing(kClosingTags, kClosingTagsLen);
  if (content.empty()) return DiaryContent::Empty;
  if (content.size() < prefix.size() + closing.size()) return DiaryContent::Foreign;
  if (content.substr(0, prefix.size()) != prefix) return DiaryContent::Foreign;
  if (content.substr(content.size() - closing.size()) != closing) return DiaryContent::Foreign;
  if (diaryoracle::CountOf(content, "</table>", 2) != 1) return DiaryContent::Foreign;
  return DiaryContent::Diary;
}

inline int32_t CountRecords(std::string_view content) {
  const std::size_t n = diaryoracle::CountOf(content, kNormalOpener, SIZE_MAX) +
                        diaryoracle::CountOf(content, kAlarmOpener, SIZE_MAX);
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// The text of the last device-title row ("<p>" up to the next "<"), or false
// when there is none.
inline bool LastTitleText(std::string_view content, std::string* out) {
  const std::size_t at = content.rfind("<p>");
  if (at == std::string_view::npos) return false;
  const std::size_t from = at + 3;
  const std::size_t to = content.find('<', from);
  out->assign(
      content.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
  return true;
}
