// A file that a conversion writes whole: written beside its place under a
// temporary name and put in place (replacing one that is there) only when
// complete, so a failed run leaves the old file, or none, never half of one.
#pragma once
#include <cstdio>
#include <string>

namespace cli {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile(); // a file not committed is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // path empty: standard output. Refuses a path that names the file `source`.
  bool Open(const std::string& pathUtf8, const std::string& sourceUtf8, std::string* error);
  bool Write(const std::string& data);
  bool Commit(std::string* error);

 private:
  std::FILE* f_ = nullptr;
  bool stdout_ = false;
  bool failed_ = false;
  std::string path_, temp_;
};

} // namespace cli
