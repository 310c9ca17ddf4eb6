// A file that a conversion writes whole (diary export and report --output),
// through the file seam's replacement (platform/files.h, BeginReplace): a
// regular file is written beside its place under a temporary name and put
// in place only when complete, keeping the old file's permissions, so a
// failed or interrupted run leaves the old file, or none, never half of
// one; a FIFO or a device is written as it is; a folder, a socket or a link
// to nothing is refused.
#pragma once
#include <string>
#include <string_view>

#include "platform/files.h"

namespace cli {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile(); // a file not committed is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // path empty or "-": standard output. Refuses a path that names the file `source`.
  bool Open(const std::string& pathUtf8, const std::string& sourceUtf8, std::string* error);
  // false once a write failed, or once the program was interrupted (what was
  // written is then never put in place).
  bool Write(const std::string& data);
  bool Commit(std::string* error);

 private:
  bool Send(std::string_view data);
  bool Drain();

  plat::Replacement file_;
  bool stdout_ = false;
  bool open_ = false;
  int error_ = 0;
  bool interrupted_ = false;
  std::string path_;
  std::string buffer_;
};

// Messages that name the path the user gave, never a temporary.
std::string WhyNotOpened(const plat::OpenOutcome& why); // "is a folder", ...
std::string OpenProblem(const std::string& pathUtf8, const plat::OpenOutcome& why);
std::string WriteProblem(const std::string& pathUtf8, int sysError);

} // namespace cli
