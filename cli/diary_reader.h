// Reading back a diary that this program wrote: its records one at a time,
// in constant memory whatever the file's size, with the device title of the
// last title row above each one in UTF-8.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace cli {

// Whether the file is a diary of ours, by the window's own test: it starts as
// every diary starts, holds exactly one "</table>" and ends with the closing
// tags. Streams the file once; why says what is wrong (UTF-8) otherwise.
enum class DiaryCheck { Ours, Foreign, Unreadable };
DiaryCheck VerifyDiary(const std::string& pathUtf8, std::string* why);

struct DiaryRecord {
  std::string number; // the cells' texts as the diary holds them
  std::string time; // "2024-02-03T10:15:00" (the PC's local time)
  std::string dose; // mSv
  std::string exposure; // min
  int mode = -1; // a mode code of the mode table, -1 for a six-cell row
  std::string value; // empty for Dose and six-cell rows
  std::string statError; // empty for Dose rows
  bool alarm = false;
  long long seconds = 0; // time as seconds from 1970-01-01 (local, no zone)
  int titleIndex = -1; // which title row is above it (0, 1, ...), -1: none
};

class DiaryReader {
 public:
  DiaryReader() = default;
  ~DiaryReader();
  DiaryReader(const DiaryReader&) = delete;
  DiaryReader& operator=(const DiaryReader&) = delete;

  bool Open(const std::string& pathUtf8, std::string* why);
  // The next record; false at the end of the table or on a read error
  // (error() then says so).
  bool Next(DiaryRecord* rec);
  // The device title above the last record returned, UTF-8 with the
  // entities turned back into "&", "<" and ">"; empty before the first title row.
  const std::string& device() const { return device_; }
  int titleCount() const { return titles_; }
  // Rows that are neither a record, a title nor the header row, and records
  // whose cells do not read as the diary writes them: passed over.
  long long skipped() const { return skipped_; }
  const std::string& error() const { return error_; }

 private:
  enum class Step { Record, Title, Other, Skip, End, NeedMore };
  Step ParseAt(std::string_view data, std::size_t* used, DiaryRecord* rec);
  bool ReadRecordCells(std::string_view cells, DiaryRecord* rec);
  bool Refill();

  plat::FileHandle f_ = plat::kNoFile;
  long long offset_ = 0; // where the next read starts
  std::vector<char> buf_;
  std::size_t begin_ = 0, end_ = 0;
  bool eof_ = false;
  bool done_ = false;
  std::string device_;
  int titles_ = 0;
  long long skipped_ = 0;
  std::string error_;
  std::vector<std::string_view> cells_;
};

// "&amp;", "&lt;" and "&gt;" back into "&", "<" and ">".
std::string UnescapeTitle(std::string_view text);

} // namespace cli
