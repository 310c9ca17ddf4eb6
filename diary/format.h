// The diary's bytes: header, header row, device-title row, record rows and
// the closing tags, and the two writers.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "link/mode.h"
#include "link/status.h"
#include "platform/clock.h"
#include "platform/files.h"

inline constexpr const char* kClosingTags = "</table></body></html>";
inline constexpr int kClosingTagsLen = 22;
inline constexpr const char* kNormalOpener = "<tr align = center>";
inline constexpr const char* kAlarmOpener = "<tr style=\"color: #FF0000\">";
// A device-title row is kTitleOpener, the escaped title, kTitleCloser and "\n".
inline constexpr const char* kTitleOpener = "<tr><td colspan = \"8\"><p>";
inline constexpr const char* kTitleCloser = "</p></td></tr>";
// The start of every diary up to its title, the same in both languages.
inline constexpr const char* kDiaryHeadStart =
    "<!DOCTYPE html>\n<html><head><meta http-equiv=\"Content-Type\" "
    "content=\"text/html; charset=windows-1251\">\n";

std::string DiaryHeader(int language); // the seven pieces
std::string DiaryHeaderRow(int language); // the eight column names
std::string EmptyDiary(int language); // header + header row + closing tags
std::string EscapeTitle(const std::string& title); // & < > as entities, bytes below 0x20 as blanks
// The inverse: "&amp;", "&lt;" and "&gt;" back into "&", "<" and ">" (the
// blanks stay blanks).
std::string UnescapeTitle(std::string_view text);
// kTitleOpener + escaped title + kTitleCloser + "\n" + closing tags
std::string TitleRowWithClosing(const std::string& title);
// The mode cell of a record row (windows-1251), e.g. "Gamma (uSv/h)".
std::string_view ModeCellText(Mode mode, int language);
std::string RecordRow(int32_t number, const InstrumentStatus& st, int alarmActive,
                      const plat::LocalTime& t);

// Writes the empty diary into an empty file; true when every byte was written.
bool WriteDiaryHeader(plat::FileHandle f, int language);

// One write of all of `data` at `offset`: a write that comes up short is a
// failed one, since each piece of the diary goes out in a single write (a
// process killed between two writes would leave a broken document).
bool WriteWhole(plat::FileHandle f, long long offset, std::string_view data);
// The diary's one way to change a file that ends with the closing tags:
// writes `data` at `at` (at or before the tags of a file `size` bytes long)
// whole, or puts the file back to those `size` bytes and returns false.
// A record is one write (a short one fails it); a device-title row is
// carried on after a short write to its end.
enum class ShortWrite { Fails, CarriesOn };
enum class PutBack {
  Written, // all of `data` is there
  Restored, // nothing of it is: the file is `size` bytes ending in the closing tags again
  Damaged, // neither: the file may hold a torn piece of `data` until it is repaired
};
PutBack WriteWholeOrPutBack(plat::FileHandle f, long long at, std::string_view data, long long size,
                            ShortWrite how);

// What the writer knows of an open diary: its first `size` bytes are whole
// rows and the closing tags. After a put-back that failed, `needsRepair` says
// the file may hold more (or other bytes) than that, and nothing is appended
// before it has been put back to `size` bytes.
struct DiaryTail {
  long long size = 0;
  bool needsRepair = false;
};

struct AppendResult {
  int32_t count = 0; // the new count when written, the old one otherwise
  bool written = false;
};
// Puts one row numbered count+1 (and the closing tags) in place of the
// closing tags at the end of tail.size bytes, after repairing the file first
// when it needs it (nothing is written when that repair fails). When the row
// does not reach the file whole, the file is put back as it was; when that
// fails too, tail.needsRepair is set.
[[nodiscard]] AppendResult AppendRecord(plat::FileHandle f, int32_t count,
                                        const InstrumentStatus& st, int alarmActive,
                                        DiaryTail& tail);
// The same for a file whose whole size is known good (one read of its size).
[[nodiscard]] AppendResult AppendRecord(plat::FileHandle f, int32_t count,
                                        const InstrumentStatus& st, int alarmActive);

// Puts a file that was `size` bytes long and ended with the closing tags back
// as it was, after a write in place of the tags failed or came up short; true
// when the file again is `size` bytes ending with the closing tags.
[[nodiscard]] bool RestoreClosingTags(plat::FileHandle f, long long size);
