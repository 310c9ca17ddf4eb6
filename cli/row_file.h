// Where watch writes its rows: standard output, or a log it appends to
// (OpenKind::AppendRows of the file seam). Every row goes out in one write
// and is written whole or not at all: a row cut short (a full disk) is
// taken back off the file, so the log holds only whole lines.
#pragma once
#include <string>

#include "platform/files.h"

namespace cli {

class RowFile {
 public:
  RowFile() = default;
  ~RowFile(); // a log this run created and gave no row is removed
  RowFile(const RowFile&) = delete;
  RowFile& operator=(const RowFile&) = delete;

  // path empty: standard output. A file is created when missing and never
  // truncated; a last line left without its end gets one, so the next row
  // starts on a line of its own.
  bool Open(const std::string& pathUtf8, std::string* error);
  // A header belongs at the top: standard output, or a new or empty file.
  bool WantsHeader() const { return toStdout_ || empty_; }
  bool WriteHeader(const std::string& line, std::string* error);
  bool Write(const std::string& line, std::string* error);
  // The last Write failed because nobody reads standard output any more.
  bool ReaderGone() const { return readerGone_; }
  // The last Write failed for a full disk.
  bool DiskFull() const { return diskFull_; }

 private:
  bool Put(const std::string& line, std::string* error);

  plat::FileHandle file_ = plat::kNoFile;
  bool toStdout_ = true;
  bool empty_ = false;
  bool created_ = false;
  bool gotRow_ = false;
  bool readerGone_ = false;
  bool diskFull_ = false;
  std::string path_;
};

} // namespace cli
