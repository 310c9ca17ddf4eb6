#include "diary/format.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "link/mode.h"
#include "platform/strformat.h"
#include "text/texts.h"

namespace {

// Writes from `offset` until at least `need` bytes of `data` are there,
// going on after writes that come up short; false when a write fails or
// moves nothing first.
bool WriteAtLeast(plat::FileHandle f, long long offset, std::string_view data, std::size_t need) {
  std::size_t done = 0;
  while (done < need) {
    const long long n = plat::WriteAt(f, offset + static_cast<long long>(done), data.data() + done,
                                      data.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace

std::string DiaryHeader(int language) {
  std::string h = kDiaryHeadStart;
  h += "<title>";
  h += GetUiText(kTxtDiary, language);
  h += "</title></head>";
  h += "<body>\n";
  h += "<table border=\"1\" width=\"1\">\n";
  return h;
}

std::string DiaryHeaderRow(int language) {
  static constexpr DiaryText kColumns[] = {DiaryText::ColumnNumber,   DiaryText::ColumnDate,
                                           DiaryText::ColumnTime,     DiaryText::ColumnDose,
                                           DiaryText::ColumnExposure, DiaryText::ColumnMode,
                                           DiaryText::ColumnValue,    DiaryText::ColumnError};
  std::string row = "<tr>";
  for (DiaryText c : kColumns) {
    if (c != kColumns[0]) row += "\n";
    row += "<td>" + DiaryTextCp1251(c, language) + "</td>";
  }
  return row + "</tr>\n";
}

std::string EmptyDiary(int language) {
  return DiaryHeader(language) + DiaryHeaderRow(language) + kClosingTags;
}

std::string EscapeTitle(const std::string& title) {
  std::string out;
  out.reserve(title.size());
  for (char c : title) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default:
        // A CR or LF (or any control byte) from the instrument would break
        // the diary's one-line rows: it becomes a blank.
        out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        break;
    }
  }
  return out;
}

std::string UnescapeTitle(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool entity = false;
    if (text[i] == '&') {
      for (const auto& e : kEntities) {
        if (text.substr(i, e.first.size()) == e.first) {
          out.push_back(e.second);
          i += e.first.size();
          entity = true;
          break;
        }
      }
    }
    if (!entity) out.push_back(text[i++]);
  }
  return out;
}

std::string TitleRowWithClosing(const std::string& title) {
  // Concatenated, not formatted: a "%" in the title is plain text.
  return kTitleOpener + EscapeTitle(title) + kTitleCloser + "\n" + kClosingTags;
}

std::string_view ModeCellText(Mode mode, int language) {
  return DiaryTextCp1251(InfoOf(mode).diaryName, language);
}

std::string RecordRow(int32_t number, const InstrumentStatus& st, int alarmActive,
                      const plat::LocalTime& t) {
  std::string row = alarmActive ? kAlarmOpener : kNormalOpener;
  row += StrFormat("<td>%d</td>", static_cast<int>(number));
  row += StrFormat("<td>%02d.%02d.%04d</td><td>%02d:%02d:%02d</td>", t.day, t.month, t.year, t.hour,
                   t.minute, t.second);
  row += StrFormat("<td>%0.3f</td>", st.dose / 1000);
  row += StrFormat("<td>%0.1f</td>", st.measureTime / 60);
  const bool dose = IsMode(st.mode, Mode::Dose);
  if (const ModeInfo* mode = FindMode(st.mode)) {
    row += "<td>" + DiaryTextCp1251(mode->diaryName, st.language) + "</td><td>";
    if (mode->diaryValue) row += StrFormat(mode->diaryValue, st.*mode->value);
    row += "</td>";
  }
  if (dose)
    row += "<td></td></tr>";
  else
    row += StrFormat("<td>%0.0f</td></tr>", st.statError);
  return row;
}

// One write for the whole empty diary: a process killed between a header
// write and a header-row write would leave a file without "</table>" that no
// later choice can take as a diary.
bool WriteDiaryHeader(plat::FileHandle f, int language) {
  return WriteWhole(f, 0, EmptyDiary(language));
}

bool WriteWhole(plat::FileHandle f, long long offset, std::string_view data) {
  const long long n = plat::WriteAt(f, offset, data.data(), data.size());
  return n >= 0 && static_cast<unsigned long long>(n) == data.size();
}

PutBack WriteWholeOrPutBack(plat::FileHandle f, long long at, std::string_view data, long long size,
                            ShortWrite how) {
  const bool whole =
      how == ShortWrite::Fails ? WriteWhole(f, at, data) : WriteAtLeast(f, at, data, data.size());
  if (whole) return PutBack::Written;
  // Part of the text may have reached the file in place of the closing tags:
  // put the file back as it was so it stays a complete document.
  return RestoreClosingTags(f, size) ? PutBack::Restored : PutBack::Damaged;
}

AppendResult AppendRecord(plat::FileHandle f, int32_t count, const InstrumentStatus& st,
                          int alarmActive, DiaryTail& tail) {
  AppendResult r;
  r.count = count;
  // A row numbered beyond the counter's range would wrap; such a diary cannot
  // exist in practice, so refuse rather than write a wrong number.
  if (count == std::numeric_limits<int32_t>::max()) return r;
  if (tail.size < kClosingTagsLen) return r;
  // A row written after a torn one would be counted but never shown whole:
  // the file goes back to its last good size first, or nothing is written.
  if (tail.needsRepair) {
    if (!RestoreClosingTags(f, tail.size)) return r;
    tail.needsRepair = false;
  }
  const plat::LocalTime t = plat::ReadLocalClock();
  const std::string text = RecordRow(count + 1, st, alarmActive, t) + kClosingTags;
  const long long at = tail.size - kClosingTagsLen;
  switch (WriteWholeOrPutBack(f, at, text, tail.size, ShortWrite::Fails)) {
    case PutBack::Written: break;
    case PutBack::Restored: return r;
    case PutBack::Damaged: tail.needsRepair = true; return r;
  }
  tail.size = at + static_cast<long long>(text.size());
  r.count = count + 1;
  r.written = true;
  return r;
}

AppendResult AppendRecord(plat::FileHandle f, int32_t count, const InstrumentStatus& st,
                          int alarmActive) {
  DiaryTail tail;
  tail.size = plat::FileSize(f);
  if (tail.size < kClosingTagsLen) {
    AppendResult r;
    r.count = count;
    return r;
  }
  return AppendRecord(f, count, st, alarmActive, tail);
}

bool RestoreClosingTags(plat::FileHandle f, long long size) {
  if (size < kClosingTagsLen) return false;
  const std::string_view closing(kClosingTags, kClosingTagsLen);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const long long now = plat::FileSize(f);
    char tail[kClosingTagsLen];
    if (now == size &&
        plat::ReadAt(f, size - kClosingTagsLen, tail, sizeof tail) == kClosingTagsLen &&
        std::string_view(tail, sizeof tail) == closing)
      return true;
    // The torn piece goes first: a put-back that then fails halfway leaves
    // whole rows and the front of the tags, which the next choice completes,
    // never the tags in the middle of the piece.
    const bool cut = plat::Truncate(f, size - kClosingTagsLen);
    // Blanks behind the tags: a write that comes up short keeps only the
    // front of what it was given, so on a medium that keeps cutting writes
    // short the tags' last byte needs bytes after it (the cut to `size` drops
    // them). Where the first cut failed they cover what is left of the piece.
    const long long piece = !cut && now > size ? now - size : 0;
    const std::string text =
        std::string(closing) +
        std::string(static_cast<std::size_t>(std::max<long long>(kClosingTagsLen, piece)), ' ');
    // (A cut to `size` after a failed write would pad the file with zeros.)
    if (WriteAtLeast(f, size - kClosingTagsLen, text,
                     static_cast<std::size_t>(kClosingTagsLen + piece)))
      plat::Truncate(f, size);
  }
  return false;
}
