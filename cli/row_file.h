// Where watch writes its rows: standard output, or a file it appends to.
// Every row goes out in one write, so a kill at any moment leaves only whole
// lines behind.
#pragma once
#include <string>

namespace cli {

class RowFile {
 public:
  RowFile() = default;
  ~RowFile();
  RowFile(const RowFile&) = delete;
  RowFile& operator=(const RowFile&) = delete;

  // path empty: standard output. A file is created when missing and never
  // truncated; a last line left without its end gets one, so the next row
  // starts on a line of its own.
  bool Open(const std::string& pathUtf8, std::string* error);
  // A header belongs at the top: standard output, or a new or empty file.
  bool WantsHeader() const { return fd_ < 0 || empty_; }
  bool Write(const std::string& line, std::string* error);
  // The last Write failed because nobody reads standard output any more.
  bool ReaderGone() const { return readerGone_; }

 private:
  int fd_ = -1; // -1: standard output
  bool empty_ = false;
  bool readerGone_ = false;
  std::string path_;
};

} // namespace cli
