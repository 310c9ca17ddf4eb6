/*
 * Streams a diary through one buffer and turns its table rows back into records. Next looks for a
 * "<", ParseAt decides what starts there and how many bytes it takes, and ReadRecordCells splits a
 * record's row into fields. When ParseAt sees only part of a row, Refill slides the unread bytes
 * to the front, reads more behind them, and the same row is parsed again. Open must succeed before
 * Next is called; VerifyDiary is a separate pass with a handle of its own.
 */
#include "cli/diary_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "cli/output_file.h"
#include "diary/format.h"
#include "diary/scan.h"
#include "platform/files.h"
#include "link/mode.h"
#include "link/status.h"
#include "text/texts.h"

namespace cli {
namespace {

// Added to kMaxRow this makes a 2 MiB buffer, so an unfinished row of 1 MiB still leaves as much
// room again for the next read.
constexpr std::size_t kChunk = 1 << 20;
// A row longer than this is not one the diary writes (a title, or a value of
// a few hundred digits, is far shorter): the file is given up as damaged
// rather than read into an ever larger buffer.
constexpr std::size_t kMaxRow = 1 << 20;

constexpr std::string_view kTableEnd = "</table>";
constexpr std::string_view kNormal = kNormalOpener;
constexpr std::string_view kAlarm = kAlarmOpener;
constexpr std::string_view kTitleStart = "<tr><td colspan = \"8\"><p>";
constexpr std::string_view kTitleEnd = "</p></td></tr>";
constexpr std::string_view kRowEnd = "</tr>";

bool StartsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(0, p.size()) == p;
}

// The mode cell's text in both languages, taken from the rows the diary
// writer itself builds, so that the two can never disagree.
struct ModeNames {
  std::string names[kModeCount][2];
  ModeNames() {
    for (int mode = 0; mode < kModeCount; ++mode) {
      for (int language = 0; language < 2; ++language) {
        InstrumentStatus st;
        st.mode = mode;
        st.language = language;
        const std::string row = RecordRow(1, st, 0, plat::LocalTime{});
        // Cells: number, date, time, dose, exposure, mode name ...
        std::size_t at = 0;
        // Each round lands just past a "<td>", the 4 being the tag's length, so six rounds stop at
        // the start of the sixth cell. That is the cell ReadRecordCells hands to Find as
        // cells_[5], and a change of the column order must be made in both places.
        for (int cell = 0; cell < 6; ++cell) at = row.find("<td>", at) + 4;
        names[mode][language] = row.substr(at, row.find("</td>", at) - at);
      }
    }
  }
  // The match is exact and takes either language, so one diary may mix rows of both. A name that
  // is not found gives -1, which makes the reader skip the row.
  int Find(std::string_view cell) const {
    for (int mode = 0; mode < kModeCount; ++mode)
      if (cell == names[mode][0] || cell == names[mode][1]) return mode;
    return -1;
  }
};

// Built at the first call and kept, since filling it formats a row for each mode in each language.
const ModeNames& Names() {
  static const ModeNames names;
  return names;
}

// Indexes without a bounds check: the caller must know that from + n lies within s. With the four
// digits at most that ReadTime asks for, v cannot overflow, and *out is written only on success.
bool Digits(std::string_view s, std::size_t from, std::size_t n, int* out) {
  int v = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// Days from 1970-01-01 in the Gregorian calendar. The year is taken to start in March, which puts
// the leap day last and lets one formula give the day of the year. For 1970-01-01, y becomes 1969,
// era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
long long DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// "DD.MM.YYYY" and "HH:MM:SS" into ISO 8601 and seconds.
bool ReadTime(std::string_view date, std::string_view time, std::string* iso, long long* seconds) {
  int d, mo, y, h, mi, s;
  // The lengths come first in the condition: the separator tests and the Digits calls below index
  // fixed positions and depend on them.
  if (date.size() != 10 || date[2] != '.' || date[5] != '.' || time.size() != 8 || time[2] != ':' ||
      time[5] != ':')
    return false;
  if (!Digits(date, 0, 2, &d) || !Digits(date, 3, 2, &mo) || !Digits(date, 6, 4, &y) ||
      !Digits(time, 0, 2, &h) || !Digits(time, 3, 2, &mi) || !Digits(time, 6, 2, &s))
    return false;
  // "03.02.2024" and "10:15:00" become "2024-02-03T10:15:00"; the time is already in ISO form and
  // is copied whole.
  iso->assign(date.substr(6, 4));
  iso->push_back('-');
  iso->append(date.substr(3, 2));
  iso->push_back('-');
  iso->append(date.substr(0, 2));
  iso->push_back('T');
  iso->append(time);
  *seconds = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  return true;
}

} // namespace

// A single pass from left to right that never looks again at what it has put out, so "&amp;lt;"
// becomes "&lt;" and not "<". An "&" that starts none of the three entities is kept as it is.
std::string UnescapeTitle(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      static constexpr std::pair<std::string_view, char> kEntities[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
      bool hit = false;
      for (const auto& e : kEntities) {
        if (text.substr(i, e.first.size()) == e.first) {
          out.push_back(e.second);
          i += e.first.size();
          hit = true;
          break;
        }
      }
      if (hit) continue;
    }
    out.push_back(text[i++]);
  }
  return out;
}

DiaryCheck VerifyDiary(const std::string& pathUtf8, std::string* why) {
  plat::OpenOutcome err;
  const plat::FileHandle f = plat::OpenFile(pathUtf8, plat::OpenKind::DiaryRead, &err);
  if (f == plat::kNoFile) {
    *why = WhyNotOpened(err);
    return DiaryCheck::Unreadable;
  }
  // The window's own test, so that export takes exactly the files the window would.
  DiaryScan scan;
  const bool read = ScanDiaryFile(f, &scan);
  // Closed before the outcome is examined, so that no return below can leave the handle open.
  plat::CloseFile(f);
  if (!read) {
    *why = "could not be read";
    return DiaryCheck::Unreadable;
  }
  switch (scan.content) {
    case DiaryContent::Diary: return DiaryCheck::Ours;
    case DiaryContent::Empty: *why = "it is empty"; break;
    case DiaryContent::Unfinished:
      *why =
          "it ends in a piece of a write that was never completed (choose it once in dosedesk to "
          "complete it)";
      break;
    case DiaryContent::Foreign:
      *why =
          "it does not start like one, does not end with the diary's closing tags, or does not "
          "hold exactly one "
          "\"</table>\"";
      break;
  }
  // Empty, unfinished and foreign files all end here; only the text in *why tells them apart.
  return DiaryCheck::Foreign;
}

DiaryReader::~DiaryReader() {
  if (f_ != plat::kNoFile) plat::CloseFile(f_);
}

bool DiaryReader::Open(const std::string& pathUtf8, std::string* why) {
  plat::OpenOutcome err;
  f_ = plat::OpenFile(pathUtf8, plat::OpenKind::DiaryRead, &err);
  if (f_ == plat::kNoFile) {
    *why = WhyNotOpened(err);
    return false;
  }
  // Sized once, after the file is open, and never grown: this is what bounds the memory.
  buf_.resize(kChunk + kMaxRow);
  return true;
}

// True only when new bytes were added. False means the end of the file, a failed read or a full
// buffer, and Next tells these apart by eof_ and error_.
bool DiaryReader::Refill() {
  if (eof_) return false;
  // Moving the bytes invalidates views into buf_, so Next builds a new view after each refill, and
  // records hold copies of their cells.
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ >= buf_.size()) return false; // a row longer than kMaxRow
  const long long n = plat::ReadAt(f_, offset_, buf_.data() + end_, buf_.size() - end_);
  if (n <= 0) {
    // Set after a failed read too, so that it is not tried again; error_ then keeps the real
    // cause, which Next does not overwrite.
    eof_ = true;
    if (n < 0) error_ = "the diary could not be read";
    return false;
  }
  offset_ += n;
  end_ += static_cast<std::size_t>(n);
  return true;
}

bool DiaryReader::ReadRecordCells(std::string_view row, DiaryRecord* rec) {
  // row: "<td>..</td>" cells, each without "<" inside, then "</tr>".
  cells_.clear();
  std::size_t at = 0;
  while (StartsWith(row.substr(at), "<td>")) {
    const std::size_t from = at + 4;
    const std::size_t to = row.find('<', from);
    // A cell must close at its first "<", so a tag nested in it rejects the row, as does a ninth
    // cell.
    if (to == std::string_view::npos || row.substr(to, 5) != "</td>" || cells_.size() == 8)
      return false;
    cells_.push_back(row.substr(from, to - from));
    at = to + 5;
  }
  if (row.substr(at) != kRowEnd) return false;
  if (cells_.size() != 8 && cells_.size() != 6) return false;
  if (!ReadTime(cells_[1], cells_[2], &rec->time, &rec->seconds)) return false;
  rec->number.assign(cells_[0]);
  rec->dose.assign(cells_[3]);
  rec->exposure.assign(cells_[4]);
  // In the short row the sixth cell is the statistical error, not a mode name. The value is
  // cleared because rec may still hold an earlier record's.
  if (cells_.size() == 6) {
    rec->mode = -1;
    rec->value.clear();
    rec->statError.assign(cells_[5]);
    return true;
  }
  rec->mode = Names().Find(cells_[5]);
  // By now some fields of rec are already overwritten, so its contents mean something only when
  // Next returns true.
  if (rec->mode < 0) return false;
  rec->value.assign(cells_[6]);
  rec->statError.assign(cells_[7]);
  return true;
}

DiaryReader::Step DiaryReader::ParseAt(std::string_view data, std::size_t* used, DiaryRecord* rec) {
  // data starts at a "<".
  if (data.size() < kAlarm.size() && !eof_) return Step::NeedMore;
  if (StartsWith(data, kTableEnd)) return Step::End;
  const bool normal = StartsWith(data, kNormal);
  if (normal || StartsWith(data, kAlarm)) {
    const std::size_t from = normal ? kNormal.size() : kAlarm.size();
    const std::size_t end = data.find(kRowEnd, from);
    // Nothing has been consumed or changed yet, so the row can be parsed again from its start once
    // more bytes are in.
    if (end == std::string_view::npos) return Step::NeedMore;
    *used = end + kRowEnd.size();
    rec->alarm = !normal;
    rec->titleIndex = titles_ - 1;
    return ReadRecordCells(data.substr(from, *used - from), rec) ? Step::Record : Step::Skip;
  }
  if (StartsWith(data, kTitleStart)) {
    const std::size_t end = data.find(kTitleEnd, kTitleStart.size());
    if (end == std::string_view::npos) return Step::NeedMore;
    *used = end + kTitleEnd.size();
    device_ =
        Cp1251ToUtf8(UnescapeTitle(data.substr(kTitleStart.size(), end - kTitleStart.size())));
    // Reached only with the whole row in view, so a retry cannot count a title twice. Records
    // carry titles_ - 1: -1 before the first title, 0 below it.
    ++titles_;
    return Step::Title;
  }
  // Must follow the title test, since a title row starts with "<tr>" as well. A title opener cut
  // off at the end of the window also lands here, finds no "</tr>" and asks for more.
  if (StartsWith(data, "<tr>") || StartsWith(data, "<tr ")) {
    const std::size_t end = data.find(kRowEnd);
    if (end == std::string_view::npos) return Step::NeedMore;
    *used = end + kRowEnd.size();
    // The header row (column names) is expected; anything else is not ours.
    return StartsWith(data, "<tr><td>NN</td>") ? Step::Other : Step::Skip;
  }
  *used = 1; // the header's own tags
  // Passing the "<" alone is enough, because Next searches for the following one itself.
  return Step::Other;
}

bool DiaryReader::Next(DiaryRecord* rec) {
  bool lastLook = false; // at the end of the file, what is left is looked at once more as it is
  while (!done_) {
    const char* lt =
        static_cast<const char*>(std::memchr(buf_.data() + begin_, '<', end_ - begin_));
    // Text without a "<" holds no row, so the whole window is dropped before more is read.
    if (!lt) {
      begin_ = end_;
      if (!Refill()) break;
      continue;
    }
    begin_ = static_cast<std::size_t>(lt - buf_.data());
    std::size_t used = 0;
    const Step step = ParseAt(std::string_view(buf_.data() + begin_, end_ - begin_), &used, rec);
    if (step == Step::NeedMore) {
      if (Refill()) continue;
      // With eof_ set, ParseAt no longer asks for more just because few bytes are left, so a
      // "</table>" at the very end of the file is recognized on this last look. A second NeedMore,
      // or a full buffer, ends the loop.
      if (!eof_ || lastLook) break;
      lastLook = true;
      continue;
    }
    if (step == Step::End) {
      done_ = true;
      return false;
    }
    begin_ += used;
    if (step == Step::Record) return true;
    if (step == Step::Skip) ++skipped_;
  }
  // The bytes still unread tell the cases apart: a full buffer holds 2 MiB of one row, while a
  // file that just stops usually leaves a short piece or nothing.
  if (!done_ && error_.empty())
    error_ = end_ - begin_ >= kMaxRow
                 ? "the diary holds a row too long to be one of its rows"
                 : "the diary ends before its \"</table>\" (is it being written?)";
  done_ = true;
  return false;
}

} // namespace cli
