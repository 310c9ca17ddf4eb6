#include "cli/output_file.h"

#include <filesystem>
#include <system_error>

#include "cli/diary_reader.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/wide.h"
#else
#include <unistd.h>
#endif

namespace cli {
namespace {

std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::u8path(utf8); }

bool Rename(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExW(win::FromUtf8(from).c_str(), win::FromUtf8(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

void Remove(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(PathOf(path), ec);
}

int ProcessId() {
#ifdef _WIN32
  return static_cast<int>(GetCurrentProcessId());
#else
  return static_cast<int>(getpid());
#endif
}

} // namespace

OutputFile::~OutputFile() {
  if (f_ && !stdout_) {
    std::fclose(f_);
    Remove(temp_);
  }
}

bool OutputFile::Open(const std::string& pathUtf8, const std::string& sourceUtf8,
                      std::string* error) {
  if (pathUtf8.empty() || pathUtf8 == "-") {
    f_ = stdout;
    stdout_ = true;
    return true;
  }
  std::error_code ec;
  if (std::filesystem::exists(PathOf(pathUtf8), ec) &&
      std::filesystem::equivalent(PathOf(pathUtf8), PathOf(sourceUtf8), ec)) {
    *error = "the output \"" + pathUtf8 + "\" is the diary itself; the diary is never written to";
    return false;
  }
  path_ = pathUtf8;
  temp_ = pathUtf8 + ".part-" + std::to_string(ProcessId());
  f_ = OpenUtf8(temp_, "wb");
  if (!f_) {
    *error = "cannot create \"" + temp_ + "\"";
    return false;
  }
  static char buffer[1 << 16];
  std::setvbuf(f_, buffer, _IOFBF, sizeof buffer);
  return true;
}

bool OutputFile::Write(const std::string& data) {
  if (!failed_ && std::fwrite(data.data(), 1, data.size(), f_) != data.size()) failed_ = true;
  return !failed_;
}

bool OutputFile::Commit(std::string* error) {
  if (std::fflush(f_) != 0) failed_ = true;
  if (stdout_) {
    if (failed_) *error = "writing to standard output failed";
    return !failed_;
  }
  const bool closed = std::fclose(f_) == 0;
  f_ = nullptr;
  if (failed_ || !closed) {
    Remove(temp_);
    *error = "writing \"" + path_ + "\" failed (is the disk full?)";
    return false;
  }
  if (!Rename(temp_, path_)) {
    Remove(temp_);
    *error = "cannot put the output in place at \"" + path_ + "\"";
    return false;
  }
  return true;
}

} // namespace cli
