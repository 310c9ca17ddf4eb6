#include "diary/reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "diary/format.h"
#include "diary/scan.h"
#include "link/mode.h"
#include "platform/civil_date.h"
#include "platform/clock.h"
#include "text/texts.h"

namespace {

// An append of the window is one write of a few hundred bytes; a tail that
// still reads wrong after this many looks, or the same twice, is what the
// file holds.
constexpr int kMaxRereads = 50;
constexpr int kRereadPauseMs = 20;

constexpr std::string_view kTableEnd = "</table>";
constexpr std::string_view kClosing{kClosingTags, static_cast<std::size_t>(kClosingTagsLen)};
constexpr std::string_view kPrefix = kDiaryHeadStart;
constexpr std::string_view kNormal = kNormalOpener;
constexpr std::string_view kAlarm = kAlarmOpener;
constexpr std::string_view kTitle = kTitleOpener;
constexpr std::string_view kTitleEnd = kTitleCloser;
constexpr std::string_view kHeaderRow = "<tr><td>NN</td>";

enum class Match { Yes, Maybe, No };
// Whether v starts with s, or may once more of the file is read.
Match Starts(std::string_view v, std::string_view s) {
  const std::size_t n = std::min(v.size(), s.size());
  if (std::memcmp(v.data(), s.data(), n) != 0) return Match::No;
  return n == s.size() ? Match::Yes : Match::Maybe;
}

// The mode cell's texts in both languages, as the diary writer writes them.
struct ModeCells {
  std::string_view text[kModeCount][2];
  ModeCells() {
    for (int mode = 0; mode < kModeCount; ++mode)
      for (int language = 0; language < 2; ++language)
        text[mode][language] = ModeCellText(kModes[mode].mode, language);
  }
  int Find(std::string_view cell) const {
    if (cell.empty()) return -1;
    for (int mode = 0; mode < kModeCount; ++mode)
      for (int language = 0; language < 2; ++language)
        if (text[mode][language][0] == cell[0] && cell == text[mode][language]) return mode;
    return -1;
  }
};

const ModeCells& Cells() {
  static const ModeCells cells;
  return cells;
}

// "<td>DD.MM.YYYY</td><td>HH:MM:SS</td>"
constexpr std::ptrdiff_t kDateTimeCells = 36;

// The next "<" from p, or e. Cells are a few bytes long: eight bytes at a
// time beat a call of memchr.
const char* FindLt(const char* p, const char* e) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  while (e - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t x = w ^ (kOnes * '<');
    const std::uint64_t hit = (x - kOnes) & ~x & kHighs; // a zero byte of x: a "<" in w
    if (hit) return p + (__builtin_ctzll(hit) >> 3);
    p += 8;
  }
#endif
  while (p < e && *p != '<') ++p;
  return p;
}

bool Digits(const char* s, int n, int* out) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// "DD.MM.YYYY" and "HH:MM:SS" into ISO 8601 and seconds.
bool ReadTime(std::string_view date, std::string_view time, DiaryRecord* rec,
              DiaryReader::LastDay* last) {
  if (date.size() != 10 || date[2] != '.' || date[5] != '.' || time.size() != 8 || time[2] != ':' ||
      time[5] != ':')
    return false;
  const char* d = date.data();
  const char* t = time.data();
  int day, month, year, h, mi, s;
  if (!Digits(d, 2, &day) || !Digits(d + 3, 2, &month) || !Digits(d + 6, 4, &year) ||
      !Digits(t, 2, &h) || !Digits(t + 3, 2, &mi) || !Digits(t + 6, 2, &s))
    return false;
  char* iso = rec->iso;
  std::memcpy(iso, d + 6, 4);
  iso[4] = '-';
  std::memcpy(iso + 5, d + 3, 2);
  iso[7] = '-';
  std::memcpy(iso + 8, d, 2);
  iso[10] = 'T';
  std::memcpy(iso + 11, t, 8);
  // Records come in runs of the same day.
  if (std::memcmp(last->date, d, sizeof last->date) != 0) {
    std::memcpy(last->date, d, sizeof last->date);
    last->days = plat::DaysFromCivil(year, month, day);
  }
  rec->seconds = last->days * 86400 + h * 3600 + mi * 60 + s;
  return true;
}

// The title's text as the reader hands it on: entities undone, bounded.
std::string DeviceTitle(std::string_view escaped) {
  // An entity is at most five bytes: enough of the text for the bound.
  std::string title = UnescapeTitle(escaped.substr(0, kMaxDeviceTitle * 5));
  const bool cut = title.size() > kMaxDeviceTitle;
  if (cut) title.resize(kMaxDeviceTitle); // one byte is one character in windows-1251
  std::string utf8 = Cp1251ToUtf8(title);
  if (cut) utf8 += "\xE2\x80\xA6";
  return utf8;
}

} // namespace

DiaryReader::~DiaryReader() {
  if (f_ != plat::kNoFile) plat::CloseFile(f_);
}

bool DiaryReader::Open(const std::string& pathUtf8) {
  f_ = plat::OpenFile(pathUtf8, plat::OpenKind::DiaryRead, &openFailure_);
  if (f_ == plat::kNoFile) {
    state_ = DiaryEnd::CannotOpen;
    return false;
  }
  buf_.resize(readSize_ + kMaxDiaryRow);
  // The start is written once and never changes; the end changes with every
  // append, so it is looked at again while it is changing.
  while (end_ - begin_ < kPrefix.size() && Refill()) {
  }
  const bool start =
      end_ >= kPrefix.size() && std::memcmp(buf_.data(), kPrefix.data(), kPrefix.size()) == 0;
  if (readFailed_) {
    state_ = DiaryEnd::CannotRead;
    return false;
  }
  if (!start) {
    Classify(DiaryForeign::Start);
    return false;
  }
  while (!TailIsClosing()) {
    if (readFailed_) {
      state_ = DiaryEnd::CannotRead;
      return false;
    }
    if (!Reread()) {
      Classify(DiaryForeign::End);
      return false;
    }
  }
  sizeAtReread_ = -1;
  return true;
}

bool DiaryReader::TailIsClosing() {
  const long long size = plat::FileSize(f_);
  char tail[kClosingTagsLen];
  if (size < 0) {
    readFailed_ = true;
    return false;
  }
  if (size < static_cast<long long>(kPrefix.size() + kClosing.size())) return false;
  const long long n = plat::ReadAt(f_, size - kClosingTagsLen, tail, sizeof tail);
  if (n < 0) readFailed_ = true;
  return n == kClosingTagsLen && std::string_view(tail, sizeof tail) == kClosing;
}

bool DiaryReader::Refill() {
  if (eof_ || readFailed_) return false;
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    bufAt_ += static_cast<long long>(begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ >= kMaxDiaryRow) {
    tooLong_ = true; // one unit fills what a row may hold
    return false;
  }
  const long long n = plat::ReadAt(f_, bufAt_ + static_cast<long long>(end_), buf_.data() + end_,
                                   std::min(readSize_, buf_.size() - end_));
  if (n < 0) {
    readFailed_ = true;
    return false;
  }
  if (n == 0) {
    eof_ = true;
    return false;
  }
  end_ += static_cast<std::size_t>(n);
  return true;
}

// A tail that reads wrong may be an append of the window in progress (its
// row goes in place of the closing tags in one write): the tail is read
// again from after the last whole row, while the file keeps changing.
bool DiaryReader::Reread() {
  const long long size = plat::FileSize(f_);
  if (rereads_ >= kMaxRereads || (rereads_ > 0 && size == sizeAtReread_)) return false;
  ++rereads_;
  sizeAtReread_ = size;
  plat::SleepMs(kRereadPauseMs);
  Rewind();
  return true;
}

void DiaryReader::Rewind() {
  bufAt_ = goodAt_;
  begin_ = end_ = 0;
  eof_ = false;
  tooLong_ = false;
  skipped_ = skippedAtGood_;
}

// The window's own verdict says why the file is not a diary to be read.
void DiaryReader::Classify(DiaryForeign why) {
  foreign_ = why;
  DiaryScan scan;
  if (!ScanDiaryFile(f_, &scan)) {
    state_ = DiaryEnd::CannotRead;
    return;
  }
  switch (scan.content) {
    case DiaryContent::Empty: state_ = DiaryEnd::Empty; break;
    case DiaryContent::Unfinished: state_ = DiaryEnd::Unfinished; break;
    default: state_ = DiaryEnd::Foreign; break;
  }
}

// Reading stopped before the table's end was proved: at the end of the file,
// or (why) at a "</table>" that is not the file's end.
void DiaryReader::Stop(DiaryForeign why) {
  if (readFailed_) {
    state_ = DiaryEnd::CannotRead;
  } else if (tooLong_) {
    state_ = DiaryEnd::RowTooLong;
  } else if (!Reread()) {
    Classify(why);
  }
}

// At the first "</table>": a diary of ours ends here, with the closing tags
// and nothing after them.
bool DiaryReader::AtTableEnd() {
  while (end_ - begin_ < kClosing.size() && Refill()) {
  }
  if (end_ - begin_ >= kClosing.size() &&
      std::memcmp(buf_.data() + begin_, kClosing.data(), kClosing.size()) == 0) {
    begin_ += kClosing.size();
    if (begin_ == end_ && !Refill() && eof_) {
      state_ = DiaryEnd::Whole;
      return true;
    }
  }
  return false;
}

DiaryReader::Unit DiaryReader::LookRecord(std::string_view v, std::size_t opener, DiaryRecord* rec,
                                          std::size_t* used) {
  // "<td>..</td>" cells, each without "<" inside, then "</tr>".
  std::string_view cells[8];
  std::size_t n = 0;
  const char* p = v.data() + opener;
  const char* e = v.data() + v.size();
  *used = opener;
  for (;;) {
    if (e - p < 5) return Unit::NeedMore;
    if (std::memcmp(p, "<td>", 4) == 0) {
      if (n == 8) return Unit::Bad;
      // The date and the time are cells of fixed width, side by side.
      if (n == 1 && e - p >= kDateTimeCells && std::memcmp(p + 14, "</td><td>", 9) == 0 &&
          std::memcmp(p + 31, "</td>", 5) == 0) {
        cells[1] = std::string_view(p + 4, 10);
        cells[2] = std::string_view(p + 23, 8);
        n = 3;
        p += kDateTimeCells;
        continue;
      }
      const char* from = p + 4;
      const char* lt = FindLt(from, e);
      if (e - lt < 5) return Unit::NeedMore;
      if (std::memcmp(lt, "</td>", 5) != 0) return Unit::Bad;
      cells[n++] = std::string_view(from, static_cast<std::size_t>(lt - from));
      p = lt + 5;
      continue;
    }
    if (std::memcmp(p, "</tr>", 5) != 0) return Unit::Bad;
    p += 5;
    break;
  }
  if ((n != 8 && n != 6) || !ReadTime(cells[1], cells[2], rec, &lastDay_)) return Unit::Bad;
  if (n == 8) {
    rec->mode = Cells().Find(cells[5]);
    if (rec->mode < 0) return Unit::Bad;
    rec->value = cells[6];
    rec->statError = cells[7];
  } else {
    rec->mode = -1;
    rec->value = {};
    rec->statError = cells[5];
  }
  rec->number = cells[0];
  rec->dose = cells[3];
  rec->exposure = cells[4];
  rec->alarm = opener == kAlarm.size();
  rec->titleIndex = titles_ - 1;
  *used = static_cast<std::size_t>(p - v.data());
  return Unit::Record;
}

DiaryReader::Unit DiaryReader::LookTitle(std::string_view v, std::size_t* used) {
  *used = kTitle.size();
  const std::size_t lt = v.find('<', kTitle.size());
  if (lt == std::string_view::npos) return Unit::NeedMore;
  switch (Starts(v.substr(lt), kTitleEnd)) {
    case Match::Maybe: return Unit::NeedMore;
    case Match::No: return Unit::Bad;
    case Match::Yes: break;
  }
  device_ = DeviceTitle(v.substr(kTitle.size(), lt - kTitle.size()));
  ++titles_;
  *used = lt + kTitleEnd.size();
  return Unit::Title;
}

// v starts at a "<".
DiaryReader::Unit DiaryReader::Look(std::string_view v, DiaryRecord* rec, std::size_t* used) {
  *used = 1; // a tag of the header's own
  if (v.size() < 2) return Unit::NeedMore;
  if (v[1] == '/') {
    switch (Starts(v, kTableEnd)) {
      case Match::Yes: return Unit::TableEnd;
      case Match::Maybe: return Unit::NeedMore;
      case Match::No: return Unit::Other;
    }
  }
  if (v[1] != 't') return Unit::Other;
  bool maybe = false;
  for (std::string_view opener : {kNormal, kAlarm}) {
    const Match m = Starts(v, opener);
    if (m == Match::Yes) return LookRecord(v, opener.size(), rec, used);
    maybe |= m == Match::Maybe;
  }
  const Match title = Starts(v, kTitle);
  if (title == Match::Yes) return LookTitle(v, used);
  const Match header = Starts(v, kHeaderRow);
  if (header == Match::Yes) return Unit::Other;
  if (maybe || title == Match::Maybe || header == Match::Maybe) return Unit::NeedMore;
  // Any other row is not one of ours.
  const Match plain = Starts(v, "<tr>"), spaced = Starts(v, "<tr ");
  if (plain == Match::Yes || spaced == Match::Yes) {
    *used = 3;
    return Unit::Bad;
  }
  if (plain == Match::Maybe) return Unit::NeedMore;
  return Unit::Other;
}

bool DiaryReader::Next(DiaryRecord* rec) {
  while (state_ == DiaryEnd::Reading) {
    const char* lt =
        static_cast<const char*>(std::memchr(buf_.data() + begin_, '<', end_ - begin_));
    if (!lt) {
      begin_ = end_;
      if (!Refill()) Stop(DiaryForeign::End);
      continue;
    }
    begin_ = static_cast<std::size_t>(lt - buf_.data());
    std::size_t used = 0;
    const Unit unit = Look(std::string_view(lt, end_ - begin_), rec, &used);
    if (used > kMaxDiaryRow) { // whole in the buffer, but longer than a row may be
      tooLong_ = true;
      Stop(DiaryForeign::End);
      continue;
    }
    switch (unit) {
      case Unit::NeedMore:
        if (!Refill()) Stop(DiaryForeign::End);
        continue;
      case Unit::TableEnd:
        if (!AtTableEnd()) Stop(DiaryForeign::Table);
        continue;
      case Unit::Bad: ++skipped_; break;
      case Unit::Other: break;
      case Unit::Title:
      case Unit::Record:
        begin_ += used;
        goodAt_ = bufAt_ + static_cast<long long>(begin_);
        skippedAtGood_ = skipped_;
        if (unit == Unit::Record) return true;
        continue;
    }
    begin_ += used;
  }
  return false;
}
