#include "cli/row_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "platform/win32/wide.h"
#else
#include <unistd.h>
#endif

namespace cli {
namespace {

#ifdef _WIN32
int OpenAppend(const std::string& path) {
  return _wopen(win::FromUtf8(path).c_str(), _O_RDWR | _O_APPEND | _O_CREAT | _O_BINARY,
                _S_IREAD | _S_IWRITE);
}
long long SizeOf(int fd) { return _filelengthi64(fd); }
int WriteSome(int fd, const char* p, std::size_t n) {
  return _write(fd, p, static_cast<unsigned>(n));
}
int ReadLastByte(int fd, long long size, char* c) {
  if (_lseeki64(fd, size - 1, SEEK_SET) < 0) return -1;
  return _read(fd, c, 1);
}
int CloseFd(int fd) { return _close(fd); }
#else
int OpenAppend(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}
long long SizeOf(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}
int WriteSome(int fd, const char* p, std::size_t n) {
  ssize_t r;
  do {
    r = ::write(fd, p, n);
  } while (r < 0 && errno == EINTR);
  return static_cast<int>(r);
}
int ReadLastByte(int fd, long long size, char* c) {
  return static_cast<int>(::pread(fd, c, 1, size - 1));
}
int CloseFd(int fd) { return ::close(fd); }
#endif

} // namespace

RowFile::~RowFile() {
  if (fd_ >= 0) CloseFd(fd_);
}

bool RowFile::Open(const std::string& path, std::string* error) {
  path_ = path;
  if (path.empty()) return true;
  fd_ = OpenAppend(path);
  if (fd_ < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  const long long size = SizeOf(fd_);
  empty_ = size == 0;
  char last = '\n';
  if (size > 0 && ReadLastByte(fd_, size, &last) == 1 && last != '\n') return Write("\n", error);
  return true;
}

bool RowFile::Write(const std::string& line, std::string* error) {
  if (fd_ < 0) {
    // One line per fwrite and a flush: a reader at the other end of a pipe
    // gets each row as soon as it is taken.
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
        std::fflush(stdout) != 0) {
      readerGone_ = errno == EPIPE;
      *error = std::string("standard output: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  // A row is a few hundred bytes at most: one write puts it in the file whole.
  std::size_t done = 0;
  while (done < line.size()) {
    const int n = WriteSome(fd_, line.data() + done, line.size() - done);
    if (n <= 0) {
      *error = path_ + ": " + std::strerror(errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  empty_ = false;
  return true;
}

} // namespace cli
