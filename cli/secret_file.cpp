#include "cli/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace cli {

bool ReadSecretFile(const std::string& path, SecretFile* out) {
  *out = SecretFile{};
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // The mode of the file that is read, not of whatever the name holds later.
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  if (ok) out->readableByOthers = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
  // The first line is all that is used; a secret is short, so a bound keeps
  // a wrong path (a huge file, a device) from being read whole.
  constexpr std::size_t kMaxLine = 64 * 1024;
  char buf[4096];
  while (ok && out->text.size() < kMaxLine) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    const std::string chunk(buf, static_cast<std::size_t>(n));
    const std::size_t nl = chunk.find('\n');
    out->text += chunk.substr(0, nl);
    if (nl != std::string::npos) break;
  }
  ::close(fd);
  if (!out->text.empty() && out->text.back() == '\r') out->text.pop_back();
  if (!ok) *out = SecretFile{};
  return ok;
}

} // namespace cli
