#include "cli/row_file.h"

#include "cli/console.h"
#include "cli/message_text.h"
#include "cli/output_file.h"

namespace cli {

RowFile::~RowFile() {
  if (file_ == plat::kNoFile) return;
  plat::CloseFile(file_);
  if (created_ && !gotRow_) plat::RemoveFile(path_);
}

bool RowFile::Open(const std::string& path, std::string* error) {
  path_ = path;
  toStdout_ = path.empty();
  if (toStdout_) return true;
  plat::OpenOutcome why;
  file_ = plat::OpenFile(path, plat::OpenKind::AppendRows, &why);
  if (file_ == plat::kNoFile) {
    *error = OpenProblem(path, why);
    return false;
  }
  created_ = why.created;
  const long long size = plat::FileSize(file_);
  // A log this open made wants its header even when its size cannot be told.
  empty_ = created_ || size == 0;
  char last = '\n';
  if (size > 0 && plat::ReadAt(file_, size - 1, &last, 1) == 1 && last != '\n')
    return Put("\n", error);
  return true;
}

bool RowFile::WriteHeader(const std::string& line, std::string* error) { return Put(line, error); }

bool RowFile::Write(const std::string& line, std::string* error) {
  if (!Put(line, error)) return false;
  gotRow_ = true;
  return true;
}

bool RowFile::Put(const std::string& line, std::string* error) {
  readerGone_ = diskFull_ = false;
  if (toStdout_) {
    // One write per line: a reader at the other end of a pipe gets each row
    // as soon as it is taken.
    if (Out(line)) return true;
    readerGone_ = OutReaderGone();
    diskFull_ = plat::IsDiskFull(OutError());
    *error = StandardOutputProblem();
    return false;
  }
  // Where the row starts, to cut a torn one back to; -1 for what has no
  // size to cut (a FIFO, a device).
  const long long before = plat::FileSize(file_);
  std::size_t written = 0;
  if (plat::WriteAll(file_, line.data(), line.size(), &written)) {
    empty_ = false;
    return true;
  }
  const int code = plat::LastError();
  diskFull_ = plat::IsDiskFull(code);
  *error = WriteProblem(path_, code);
  if (written > 0 && before >= 0) {
    *error = plat::Truncate(file_, before) ? Text<CliText::RowTakenBack>(*error)
                                           : Text<CliText::RowLeftTorn>(*error);
  }
  return false;
}

} // namespace cli
