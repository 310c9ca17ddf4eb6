// Reading back a diary this program wrote: its records one at a time, in
// constant memory whatever the file's size, with the device title of the
// last title row above each one. The test that the file is a diary of ours
// (the window's own: it starts as every diary starts, holds exactly one
// "</table>" and ends with the closing tags) is made in the same pass, so a
// caller puts what it made of the records in place only once the reader
// ends on DiaryEnd::Whole.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

// A row longer than this is not one the diary writes (a title from the
// instrument, or a value of a few hundred digits, is far shorter): the file
// is given up as damaged rather than read into an ever larger buffer.
inline constexpr std::size_t kMaxDiaryRow = 1 << 20;
// Characters of a device title that the reader hands on: the instrument's
// title fits in its 512-byte block, and a longer one would be copied into
// every exported row.
inline constexpr std::size_t kMaxDeviceTitle = 1024;

struct DiaryRecord {
  // The cells' texts as the diary holds them: views into the reader's
  // buffer, valid until the next call of Next.
  std::string_view number, dose, exposure; // dose in mSv, exposure in min
  std::string_view value; // empty for Dose and six-cell rows
  std::string_view statError; // empty for Dose rows
  int mode = -1; // a code of the mode table (link/mode.h), -1 for a six-cell row
  bool alarm = false; // the red rows
  long long seconds = 0; // the local date and time as seconds from 1970-01-01 (no zone)
  int titleIndex = -1; // which title row is above it (0, 1, ...), -1: none
  char iso[19] = {}; // "2024-02-03T10:15:00"
  std::string_view time() const { return {iso, sizeof iso}; }
};

// Where reading stopped.
enum class DiaryEnd {
  Reading, // not at the end yet
  Whole, // the table's end, the closing tags and nothing after them: every record was read
  CannotOpen, // see sysError()
  CannotRead,
  Empty,
  Unfinished, // ends in a piece of a write of the window that was never completed
  Foreign, // not a diary written by this program
  RowTooLong, // a row longer than kMaxDiaryRow
};

inline constexpr std::size_t kDiaryReadSize = 1 << 20;

// What a Foreign file got wrong first.
enum class DiaryForeign {
  Start, // it does not start as every diary starts
  End, // it does not end with the closing tags
  Table, // its table ends before the file does (a second table, or bytes behind the tags)
};

class DiaryReader {
 public:
  // readSize: the bytes of one read (small ones let the tests put a read's
  // end at every offset of a row).
  explicit DiaryReader(std::size_t readSize = kDiaryReadSize)
      : readSize_(readSize ? readSize : 1) {}
  ~DiaryReader();
  DiaryReader(const DiaryReader&) = delete;
  DiaryReader& operator=(const DiaryReader&) = delete;

  // Opens the file and looks at its start and its end; false (and end()
  // says why) when it cannot be a diary of ours, so that nothing is made of
  // a file that is plainly foreign.
  bool Open(const std::string& pathUtf8);
  // The next record; false at the end (end() then says whether the file
  // proved to be a whole diary of ours).
  bool Next(DiaryRecord* rec);
  DiaryEnd end() const { return state_; }
  const plat::OpenOutcome& openFailure() const { return openFailure_; } // after CannotOpen
  DiaryForeign foreign() const { return foreign_; } // after Foreign

  // The device title above the last record returned, UTF-8 with the entities
  // turned back into "&", "<" and ">", at most kMaxDeviceTitle characters
  // (a longer one ends in "…"); empty before the first title row.
  const std::string& device() const { return device_; }
  int titleCount() const { return titles_; }
  // Rows that are neither a record, a title nor the header row, and records
  // whose cells do not read as the diary writes them: passed over.
  long long skipped() const { return skipped_; }
  // How often the end of the file was read again because it was changing
  // (the window appending a row while it was read).
  int rereads() const { return rereads_; }

  // The day number of the last date read (records come in runs of one day).
  struct LastDay {
    char date[10] = {}; // as the row holds it
    long long days = 0;
  };

 private:
  enum class Unit { Record, Title, Other, Bad, TableEnd, NeedMore };
  Unit Look(std::string_view v, DiaryRecord* rec, std::size_t* used);
  Unit LookRecord(std::string_view v, std::size_t opener, DiaryRecord* rec, std::size_t* used);
  Unit LookTitle(std::string_view v, std::size_t* used);
  bool AtTableEnd();
  bool Refill();
  void Stop(DiaryForeign why);
  bool Reread();
  void Rewind();
  void Classify(DiaryForeign why);
  bool TailIsClosing();

  const std::size_t readSize_;
  plat::FileHandle f_ = plat::kNoFile;
  std::vector<char> buf_;
  long long bufAt_ = 0; // the file offset of buf_[0]
  std::size_t begin_ = 0, end_ = 0;
  bool eof_ = false, readFailed_ = false, tooLong_ = false;
  DiaryEnd state_ = DiaryEnd::Reading;
  DiaryForeign foreign_ = DiaryForeign::Start;
  plat::OpenOutcome openFailure_;
  std::string device_;
  int titles_ = 0;
  long long skipped_ = 0;
  // After the last record or title row: where a tail that was changing is
  // read again from.
  long long goodAt_ = 0, skippedAtGood_ = 0;
  int rereads_ = 0;
  long long sizeAtReread_ = -1;
  LastDay lastDay_;
};
