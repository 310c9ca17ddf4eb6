// The drive lock on Linux: an abstract Unix socket bound to a name made of
// the drive root's device, inode and file handle. The kernel gives a name to
// one socket at a time whoever asks (no file, so no permission or stale file
// can be in the way, and no folder of the environment chooses it), and frees
// it with the socket, that is when its holder closes it or dies.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>

#include "platform/drive_lock.h"
#include "platform/strformat.h"

namespace plat {
namespace {

std::string Fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return StrFormat("%016llx", static_cast<unsigned long long>(h));
}

// A root that cannot be looked at (not there, or not ours to search) is named
// by its normalized path; a probe of it will fail anyway, as it did before
// there was an identity to name it by.
std::string PathKey(const std::string& root) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(root, ec);
  std::string s = (ec ? std::filesystem::path(root) : p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return "path-" + Fnv1a(s);
}

// The inode number of a removed folder goes to the next folder made on its
// file system (ext4 hands it out again at once), while a program that still
// holds the old root's lock, not having noticed yet that its drive is gone,
// would hold the new folder's too. The file handle the kernel gives for the
// root carries the inode's generation as well, which a new inode never
// shares with the old, and is the same however the root is reached and for
// every user (only search permission is needed). "" where the file system
// gives no handle: the device and inode alone name the lock there.
std::string HandleKey(const std::string& root) {
  alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ];
  auto* h = reinterpret_cast<file_handle*>(storage);
  h->handle_bytes = MAX_HANDLE_SZ;
  int mountId = 0; // differs between bind mounts of one folder: not part of the name
  if (::name_to_handle_at(AT_FDCWD, root.c_str(), h, &mountId, AT_SYMLINK_FOLLOW) != 0) return "";
  std::string bytes(reinterpret_cast<const char*>(&h->handle_type), sizeof h->handle_type);
  bytes.append(reinterpret_cast<const char*>(h->f_handle), h->handle_bytes);
  return "-" + Fnv1a(bytes);
}

// Without the leading zero byte that puts it in the abstract namespace.
std::string LockKey(const std::string& root, const char* purpose) {
  const std::string prefix = std::string("dosedesk-") + purpose + "-";
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return prefix + PathKey(root);
  return prefix +
         StrFormat("%x:%x-%llx", major(st.st_dev), minor(st.st_dev),
                   static_cast<unsigned long long>(st.st_ino)) +
         HandleKey(root);
}

} // namespace

std::string DriveLockName(const std::string& root, const char* purpose) {
  return "@" + LockKey(root, purpose);
}

LockOutcome DriveLock::TakeOs(const std::string& root) {
  const std::string key = LockKey(root, purpose_);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (key.size() + 1 > sizeof addr.sun_path) {
    error_ = "@" + key + ": " + std::strerror(ENAMETOOLONG);
    return LockOutcome::Unavailable;
  }
  std::memcpy(addr.sun_path + 1, key.data(), key.size());
  const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + key.size());

  // Close-on-exec: a program this one starts must not hold the drive on.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = "@" + key + ": " + std::strerror(errno);
    return LockOutcome::Unavailable;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EADDRINUSE) return LockOutcome::InUse;
    error_ = "@" + key + ": " + std::strerror(e);
    return LockOutcome::Unavailable;
  }
  handle_ = fd;
  return LockOutcome::Held;
}

void DriveLock::ReleaseOs() { ::close(static_cast<int>(handle_)); }

} // namespace plat
