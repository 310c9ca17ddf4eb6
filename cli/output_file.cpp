/*
 * Collects the pieces of an output in a buffer and sends them to standard output or to a
 * replacement file, which is finished only by Commit. The calls go Open, then Write any number of
 * times, then Commit. The first system error stays in error_ and an interruption in interrupted_,
 * and either one stops later writes. A replacement that is still open when the object dies is
 * abandoned.
 */
#include "cli/output_file.h"

#include <filesystem>
#include <system_error>

#include "cli/console.h"
#include "cli/message_text.h"
#include "cli/session.h"

namespace cli {
namespace {

constexpr std::size_t kBuffer = 1 << 16;

std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::u8path(utf8); }

} // namespace

std::string WhyNotOpened(const plat::OpenOutcome& why) {
  switch (why.refusal) {
    case plat::Refusal::Folder: return Text<CliText::IsFolder>();
    case plat::Refusal::Link: return Text<CliText::IsLink>();
    case plat::Refusal::LinkToNothing: return Text<CliText::IsLinkToNothing>();
    case plat::Refusal::Socket: return Text<CliText::IsSocket>();
    case plat::Refusal::NotRegular: return Text<CliText::IsNotRegularFile>();
    case plat::Refusal::None: break;
  }
  return Text<CliText::CannotBeOpened>(plat::ErrorText(why.code));
}

std::string OpenProblem(const std::string& path, const plat::OpenOutcome& why) {
  return Text<CliText::PathProblem>(path, WhyNotOpened(why));
}

std::string WriteProblem(const std::string& path, int sysError) {
  if (plat::IsDiskFull(sysError)) return Text<CliText::PathDiskFull>(path);
  return Text<CliText::WritingFailed>(path, plat::ErrorText(sysError));
}

OutputFile::~OutputFile() {
  if (open_ && !stdout_) plat::AbandonReplace(&file_);
}

bool OutputFile::Open(const std::string& pathUtf8, const std::string& sourceUtf8,
                      std::string* error) {
  if (pathUtf8.empty() || pathUtf8 == "-") {
    stdout_ = open_ = true;
    return true;
  }
  std::error_code ec;
  // equivalent reports an error for a path that does not exist, so a new output file skips the
  // comparison.
  if (std::filesystem::exists(PathOf(pathUtf8), ec) &&
      std::filesystem::equivalent(PathOf(pathUtf8), PathOf(sourceUtf8), ec)) {
    *error = Text<CliText::OutputIsTheDiary>(pathUtf8);
    return false;
  }
  path_ = pathUtf8;
  plat::OpenOutcome why;
  if (!plat::BeginReplace(pathUtf8, &file_, &why)) {
    *error = OpenProblem(pathUtf8, why);
    return false;
  }
  open_ = true;
  return true;
}

bool OutputFile::Send(std::string_view data) {
  // After a failure nothing more is sent, so the output has no hole in its middle and error_ keeps
  // the first cause.
  if (error_ != 0 || data.empty()) return error_ == 0;
  if (stdout_) {
    if (!Out(data)) error_ = OutError();
  } else if (!plat::WriteAll(file_.handle, data.data(), data.size())) {
    error_ = plat::LastError();
  }
  return error_ == 0;
}

bool OutputFile::Drain() {
  const bool sent = Send(buffer_);
  buffer_.clear();
  return sent;
}

bool OutputFile::Write(const std::string& data) {
  // Remembered in the object, so Commit refuses the file even if this was the last piece.
  if (Interrupted()) interrupted_ = true;
  if (interrupted_ || error_ != 0) return false;
  // A piece as large as the buffer goes out as it is, without a copy.
  if (buffer_.empty() && data.size() >= kBuffer) return Send(data);
  // While older bytes wait, even a large piece is appended, which keeps the order. At 65535 bytes
  // the buffer still waits; one more byte drains it.
  buffer_ += data;
  return buffer_.size() < kBuffer || Drain();
}

bool OutputFile::Commit(std::string* error) {
  // An interrupted output is not drained: its last bytes would be of no use.
  const bool drained = !interrupted_ && Drain();
  if (interrupted_) {
    *error = stdout_ ? Text<CliText::Interrupted>() : Text<CliText::InterruptedLeftAsItWas>(path_);
  } else if (!drained && !(stdout_ && OutReaderGone())) {
    *error = stdout_ ? StandardOutputProblem() : WriteProblem(path_, error_);
  }
  if (stdout_) {
    open_ = false;
    // "| head": the reader took what it wanted, which is no failure.
    return drained || OutReaderGone();
  }
  if (!drained) return false; // the destructor removes the temporary
  // Cleared before FinishReplace, so the destructor leaves file_ alone from here on, whatever the
  // result.
  open_ = false;
  int code = 0;
  if (!plat::FinishReplace(&file_, &code)) {
    *error = WriteProblem(path_, code);
    return false;
  }
  return true;
}

} // namespace cli
