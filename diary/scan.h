// The test that tells a diary of this program from any other file, made on
// the file itself in blocks of constant size: a diary may be larger than
// memory (or than one read of the Windows seam). The choice of a diary and
// the terminal program's export use this one test.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

// What a file holds, as far as appending to it is concerned.
enum class DiaryContent {
  Empty, // a new diary is written into it
  Diary, // one "</table>", ending in the closing tags, made by this program
  Foreign, // anything else: never modified
  Unfinished, // a diary of this program followed by the torn piece of a write
  // of its own that could not be taken back (see DiaryScan::goodSize)
};

struct DiaryScan {
  DiaryContent content = DiaryContent::Foreign;
  long long size = 0; // the file's size as read
  int32_t records = 0; // record rows (at most INT32_MAX)
  bool hasTitle = false; // a device-title row was found; its text is lastTitle
  std::string lastTitle; // escaped, as written (only the first kMaxTitleText+1 bytes)
  // Unfinished only: the size of the whole diary once the closing tags are
  // put back in place of the torn piece (0: the torn piece is the front of a
  // new diary's header, and the file is to be written as a new one). Then
  // records and the title describe the diary without the piece (no title
  // when the piece was a title row).
  long long goodSize = 0;
};

inline constexpr std::size_t kScanBlock = 1 << 20;
inline constexpr std::size_t kMaxTitleText = 64 * 1024;

// Reads the whole file from offset 0 in blocks of blockSize bytes; false when
// a read fails (then *out says nothing).
bool ScanDiaryFile(plat::FileHandle f, DiaryScan* out, std::size_t blockSize = kScanBlock);
// The same verdicts on bytes in memory (for checks that must not go through
// the file seam).
DiaryScan ScanDiaryBytes(std::string_view bytes, std::size_t blockSize = kScanBlock);
