// The drive lock on POSIX: flock on a file in the user's runtime folder.
//
// The file is removed by its holder on release. A program that opened it just
// before the removal may then lock a file nobody else can find any more, so
// after taking the lock it checks that the path still names the file it
// locked, and starts again when not.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/drive_lock.h"

namespace plat {
namespace {

std::string LockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st;
  if (runtime && *runtime && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) return runtime;
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : tmp.string();
}

std::string CanonicalRoot(const std::string& root) {
  char resolved[PATH_MAX];
  if (::realpath(root.c_str(), resolved)) return resolved;
  // A drive that is not there (any more) still gets a stable name.
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(root, ec);
  std::string s = (ec ? std::filesystem::path(root) : p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Letters, digits, "." and "_" stay; every other byte becomes "-XX".
std::string Escaped(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '-';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string Fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 15; i >= 0; --i) out += hex[(h >> (4 * i)) & 15];
  return out;
}

} // namespace

std::string DriveLockName(const std::string& root) {
  const std::string path = CanonicalRoot(root);
  std::string name = Escaped(path);
  // File names end at 255 bytes; a deep mount point is named by its hash.
  if (name.size() > 200) name = name.substr(0, 120) + "-" + Fnv1a(path);
  return LockFolder() + "/dosedesk-drive" + name + ".lock";
}

LockOutcome DriveLock::Take(const std::string& root) {
  Release();
  error_.clear();
  const std::string name = DriveLockName(root);
  for (int attempt = 0; attempt < 10; ++attempt) {
    int fd;
    do {
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      error_ = name + ": " + std::strerror(errno);
      return LockOutcome::Unavailable;
    }
    int r;
    do {
      r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      const int e = errno;
      ::close(fd);
      if (e == EWOULDBLOCK) return LockOutcome::InUse;
      error_ = name + ": " + std::strerror(e);
      return LockOutcome::Unavailable;
    }
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && ::stat(name.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      handle_ = fd;
      name_ = name;
      return LockOutcome::Held;
    }
    ::close(fd); // removed under us by the previous holder: take the new one
  }
  error_ = name + ": keeps disappearing";
  return LockOutcome::Unavailable;
}

void DriveLock::Release() {
  if (handle_ == kNone) return;
  // Removed while still locked, so nobody can lock this file after us.
  ::unlink(name_.c_str());
  ::close(static_cast<int>(handle_));
  handle_ = kNone;
  name_.clear();
}

} // namespace plat
