#include "diary/scan.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "diary/format.h"

namespace {

constexpr std::string_view kPrefix = kDiaryHeadStart;
constexpr std::string_view kTableEnd = "</table>";
constexpr std::string_view kNormal = kNormalOpener;
constexpr std::string_view kAlarm = kAlarmOpener;
constexpr std::string_view kTitle = kTitleOpener;
constexpr std::string_view kClosing{kClosingTags, static_cast<std::size_t>(kClosingTagsLen)};
// Bytes of one block kept in front of the next, so that a needle across the
// boundary is found whole: one less than the longest needle.
constexpr std::size_t kCarry = std::max({kTableEnd.size(), kNormal.size(), kAlarm.size()}) - 1;
// How much of the file's front and end the verdicts on a torn write look at:
// more than an empty diary, and more than any row this program writes.
constexpr std::size_t kHeadKept = 512;
constexpr std::size_t kTailRead = 64 * 1024;

struct Searcher {
  std::string_view needle;
  std::boyer_moore_horspool_searcher<const char*> s;
  explicit Searcher(std::string_view n) : needle(n), s(n.data(), n.data() + n.size()) {}
  // Calls hit(i) for every match starting at i that does not lie wholly
  // within the first `skip` bytes (those were seen in the previous block).
  template <class Hit>
  void Each(std::string_view v, std::size_t skip, Hit hit) const {
    const char* end = v.data() + v.size();
    const char* p = v.data() + (skip >= needle.size() ? skip - needle.size() + 1 : 0);
    for (;;) {
      auto m = s(p, end);
      if (m.first == end) return;
      if (!hit(static_cast<std::size_t>(m.first - v.data()))) return;
      p = m.first + 1;
    }
  }
};

using Reader = std::function<bool(long long at, char* to, std::size_t n)>;

// The text of a title row from `at` up to the next "<" or the end of the file.
bool ReadTitleText(const Reader& ReadFully, long long at, long long size, std::string* out) {
  out->clear();
  char piece[4096];
  while (at < size && out->size() <= kMaxTitleText) {
    const std::size_t n = static_cast<std::size_t>(std::min<long long>(sizeof piece, size - at));
    if (!ReadFully(at, piece, n)) return false;
    const char* lt = static_cast<const char*>(std::memchr(piece, '<', n));
    out->append(piece, lt ? static_cast<std::size_t>(lt - piece) : n);
    if (lt) break;
    at += static_cast<long long>(n);
  }
  if (out->size() > kMaxTitleText + 1) out->resize(kMaxTitleText + 1);
  return true;
}

bool IsFrontOf(std::string_view part, std::string_view whole) {
  return part.size() <= whole.size() && whole.substr(0, part.size()) == part;
}

// What follows the last whole row of an unfinished diary: the front of a row
// or of the closing tags this program writes, or the closing tags with the
// blanks a put-back writes behind them.
bool IsTornPieceOfOurs(std::string_view t) {
  if (t.size() <= kClosing.size()) {
    if (IsFrontOf(t, kClosing)) return true;
  } else if (t.substr(0, kClosing.size()) == kClosing) {
    return t.find_first_not_of(' ', kClosing.size()) == std::string_view::npos;
  }
  for (std::string_view opener : {kNormal, kAlarm, kTitle}) {
    if (IsFrontOf(t, opener)) return true;
    if (t.substr(0, opener.size()) != opener) continue;
    // The front of one row: one line of printable bytes, no second row, no
    // table end (and the last "</tr>" came before it).
    for (char c : t)
      if (static_cast<unsigned char>(c) < 0x20) return false;
    return t.find("<tr", 1) == std::string_view::npos &&
           t.find(kTableEnd) == std::string_view::npos;
  }
  return false;
}

} // namespace

namespace {

bool Scan(const Reader& ReadFully, long long size, DiaryScan* out, std::size_t blockSize) {
  static const Searcher kTableEndS(kTableEnd), kNormalS(kNormal), kAlarmS(kAlarm);
  DiaryScan r;
  r.size = size;
  if (blockSize == 0) blockSize = kScanBlock;

  std::vector<char> buf(kCarry + blockSize);
  std::string head; // the file's first bytes
  std::size_t carry = 0;
  long long tableEnds = 0, firstTableEnd = -1, lastP = -1;
  unsigned long long records = 0;
  for (long long pos = 0; pos < r.size;) {
    const std::size_t n = static_cast<std::size_t>(
        std::min<long long>(static_cast<long long>(blockSize), r.size - pos));
    if (!ReadFully(pos, buf.data() + carry, n)) return false;
    const std::string_view v(buf.data(), carry + n);
    const long long base = pos - static_cast<long long>(carry); // file offset of v[0]
    if (head.size() < kHeadKept)
      head.append(buf.data() + carry, std::min(n, kHeadKept - head.size()));

    if (tableEnds < 2)
      kTableEndS.Each(v, carry, [&](std::size_t i) {
        if (tableEnds++ == 0) firstTableEnd = base + static_cast<long long>(i);
        return tableEnds < 2;
      });
    kNormalS.Each(v, carry, [&](std::size_t) { return ++records, true; });
    kAlarmS.Each(v, carry, [&](std::size_t) { return ++records, true; });
    // "<p>" is short and rare: look for its "p" and test its neighbours.
    for (std::size_t j = carry > 1 ? carry - 1 : 1; j + 1 < v.size(); ++j) {
      const void* hit = std::memchr(v.data() + j, 'p', v.size() - 1 - j);
      if (!hit) break;
      j = static_cast<std::size_t>(static_cast<const char*>(hit) - v.data());
      if (v[j - 1] == '<' && v[j + 1] == '>') lastP = base + static_cast<long long>(j) - 1;
    }

    const std::size_t keep = std::min(kCarry, v.size());
    std::memmove(buf.data(), v.data() + v.size() - keep, keep);
    carry = keep;
    pos += static_cast<long long>(n);
  }
  r.records = records > INT32_MAX ? INT32_MAX : static_cast<int32_t>(records);
  if (lastP >= 0) {
    r.hasTitle = true;
    if (!ReadTitleText(ReadFully, lastP + 3, r.size, &r.lastTitle)) return false;
  }

  const std::string_view end(buf.data(), carry); // the file's last bytes
  const bool ours = head.size() >= kPrefix.size() && head.compare(0, kPrefix.size(), kPrefix) == 0;
  if (r.size == 0) {
    r.content = DiaryContent::Empty;
  } else if (ours && r.size >= static_cast<long long>(kPrefix.size() + kClosing.size()) &&
             end.substr(end.size() - kClosing.size()) == kClosing && tableEnds == 1) {
    r.content = DiaryContent::Diary;
  } else if (ours) {
    // Perhaps a write of this program that could neither finish nor be
    // taken back: the front of a new diary, or whole rows and a torn piece.
    for (int language : {0, 1}) {
      const std::string empty = EmptyDiary(language);
      if (static_cast<long long>(empty.size()) > r.size && IsFrontOf(head, empty)) {
        r.content = DiaryContent::Unfinished;
        r.goodSize = 0;
      }
    }
    if (r.content != DiaryContent::Unfinished) {
      std::string headerAndRow;
      for (int language : {0, 1}) {
        const std::string h = DiaryHeader(language) + DiaryHeaderRow(language);
        if (head.compare(0, h.size(), h) == 0) headerAndRow = h;
      }
      const std::size_t tn = static_cast<std::size_t>(std::min<long long>(r.size, kTailRead));
      std::string tail(tn, '\0');
      if (!headerAndRow.empty()) {
        if (!ReadFully(r.size - static_cast<long long>(tn), tail.data(), tn)) return false;
        const long long tailAt = r.size - static_cast<long long>(tn);
        const std::size_t k = tail.rfind("</tr>");
        if (k != std::string::npos) {
          std::size_t cut = k + 5;
          if (cut < tail.size() && tail[cut] == '\n') ++cut;
          const long long cutAt = tailAt + static_cast<long long>(cut);
          if (cutAt >= static_cast<long long>(headerAndRow.size()) &&
              (firstTableEnd < 0 || firstTableEnd >= cutAt) &&
              IsTornPieceOfOurs(std::string_view(tail).substr(cut))) {
            r.content = DiaryContent::Unfinished;
            r.goodSize = cutAt + kClosingTagsLen;
            // The count and the title as they will be once the piece is gone:
            // a torn record is not counted, and after a torn title row the
            // one before it is unknown, so the title is written again.
            const std::string_view piece = std::string_view(tail).substr(cut);
            if (piece.substr(0, kNormal.size()) == kNormal ||
                piece.substr(0, kAlarm.size()) == kAlarm)
              --r.records;
            if (lastP >= cutAt) {
              r.hasTitle = false;
              r.lastTitle.clear();
            }
          }
        }
      }
    }
  }
  *out = std::move(r);
  return true;
}

} // namespace

bool ScanDiaryFile(plat::FileHandle f, DiaryScan* out, std::size_t blockSize) {
  const long long size = plat::FileSize(f);
  if (size < 0) return false;
  return Scan(
      [f](long long at, char* to, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
          const long long r = plat::ReadAt(f, at + static_cast<long long>(got), to + got, n - got);
          if (r <= 0) return false;
          got += static_cast<std::size_t>(r);
        }
        return true;
      },
      size, out, blockSize);
}

DiaryScan ScanDiaryBytes(std::string_view bytes, std::size_t blockSize) {
  DiaryScan s;
  Scan(
      [bytes](long long at, char* to, std::size_t n) {
        std::memcpy(to, bytes.data() + at, n);
        return true;
      },
      static_cast<long long>(bytes.size()), &s, blockSize);
  return s;
}
