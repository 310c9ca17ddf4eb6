// POSIX files and volumes: the per-platform half of the seam (the fault
// model is applied in front of it, platform/common/files.cpp).
//
// Volumes: the candidates are the mount points of the mounted block devices
// (/proc/self/mounts), sorted by mount point; a volume is removable when its
// whole disk's /sys/block/<disk>/removable reads 1. Tests replace the scan
// with SetVolumeOverride, whose list order is the scan order.
//
// Cache bypass on the exchange files: O_DIRECT, which needs 512-byte aligned
// lengths and offsets and an aligned buffer (the callers pass page-aligned
// 512-byte blocks). Some file systems (tmpfs among them) refuse O_DIRECT with
// EINVAL; there a write handle falls back to O_SYNC, so every write is on the
// medium before the call returns, and a read handle falls back to a plain
// open after posix_fadvise(DONTNEED) has dropped any cached pages, so the
// read goes to the medium again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/common/os_files.h"
#include "platform/files.h"
#include "platform/testing.h"
#include "platform/interrupt.h"
#include "platform/posix/mounts.h"

namespace plat {
namespace {

std::mutex g_overrideMutex;
const std::vector<FakeVolume>* g_override = nullptr;

bool ReadsOne(const std::string& path) {
  std::ifstream in(path);
  int v = 0;
  return (in >> v) && v == 1;
}

} // namespace

namespace mounts {

std::string UnescapeField(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
      if (a >= '0' && a <= '7' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::vector<MountEntry> Parse(std::istream& in) {
  std::vector<MountEntry> list;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string dev, mnt;
    if (!(fields >> dev >> mnt)) continue;
    if (dev.compare(0, 5, "/dev/") != 0) continue; // block devices only
    list.push_back({UnescapeField(dev), UnescapeField(mnt)});
  }
  return list;
}

// "/dev/sdb1" -> removable flag of "sdb"; also "mmcblk0p1" -> "mmcblk0".
bool DeviceIsRemovable(const std::string& device, const std::string& sysBlock) {
  std::string dev = device;
  char resolved[PATH_MAX];
  if (realpath(device.c_str(), resolved)) dev = resolved; // /dev/disk/by-* links
  std::string name = dev.substr(dev.rfind('/') + 1);
  if (name.empty()) return false;
  if (ReadsOne(sysBlock + "/" + name + "/removable")) return true;
  std::string disk = name;
  while (!disk.empty() && disk.back() >= '0' && disk.back() <= '9') disk.pop_back();
  if (disk.size() >= 2 && disk.back() == 'p' && disk[disk.size() - 2] >= '0' &&
      disk[disk.size() - 2] <= '9')
    disk.pop_back();
  if (disk.empty() || disk == name) return false;
  return ReadsOne(sysBlock + "/" + disk + "/removable");
}

bool MountIsRemovable(const std::vector<MountEntry>& table, const std::string& root,
                      const std::string& sysBlock) {
  // The last mount on a point is the one that is visible.
  bool removable = false, found = false;
  for (const MountEntry& m : table) {
    if (m.mountPoint == root) {
      removable = DeviceIsRemovable(m.device, sysBlock);
      found = true;
    }
  }
  return found && removable;
}

} // namespace mounts

namespace {

std::vector<mounts::MountEntry> ReadMounts() {
  std::ifstream in("/proc/self/mounts");
  return mounts::Parse(in);
}

int OpenRetrying(const std::string& path, int flags, mode_t mode = 0644) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The exchange files: never through a link (O_NOFOLLOW), and only a regular
// file. O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is
// cleared again once the file is known to be regular.
int OpenExchange(const std::string& path, int flags, OpenOutcome* error) {
  flags |= O_NOFOLLOW | O_NONBLOCK;
  int fd = OpenRetrying(path, flags | O_DIRECT);
  const bool direct = fd >= 0;
  if (fd < 0 && errno == EINVAL)
    fd = OpenRetrying(path, (flags & O_ACCMODE) == O_RDONLY ? flags : flags | O_SYNC);
  if (fd < 0) {
    // A folder, or a FIFO that nobody reads, in the file's place.
    if (errno == EISDIR) error->refusal = Refusal::Folder;
    if (errno == ENXIO) error->refusal = Refusal::NotRegular;
    return fd;
  }
  struct stat st {};
  const int status = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 ||
      ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    ::close(fd);
    error->refusal = S_ISDIR(st.st_mode) ? Refusal::Folder : Refusal::NotRegular;
    errno = EINVAL;
    return -1;
  }
  if (!direct && (flags & O_ACCMODE) == O_RDONLY)
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  return fd;
}

// The diary: a regular file only. A FIFO is never waited on (O_NONBLOCK
// until the type is known) and a folder or a device is never read as one.
int OpenDiary(const std::string& path, int flags, OpenOutcome* error) {
  const int fd = OpenRetrying(path, flags | O_NONBLOCK);
  if (fd < 0) return fd;
  struct stat st {};
  const int status = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && status >= 0 &&
      ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0)
    return fd;
  ::close(fd);
  error->refusal = S_ISDIR(st.st_mode) ? Refusal::Folder : Refusal::NotRegular;
  return -1;
}

// watch's log: see OpenKind::AppendRows.
int OpenAppendRows(const std::string& path, OpenOutcome* error) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        error->refusal = Refusal::Folder;
        return -1;
      }
      if (S_ISSOCK(st.st_mode)) {
        error->refusal = Refusal::Socket;
        return -1;
      }
      // A regular file may be read back (its last byte); a FIFO opened for
      // reading too would never see its reader go.
      const int fd = OpenRetrying(path, (S_ISREG(st.st_mode) ? O_RDWR : O_WRONLY) | O_APPEND);
      if (fd >= 0 || errno != ENOENT) return fd;
      continue; // gone meanwhile
    }
    if (errno != ENOENT) return -1;
    // Nothing there, or a link to nothing: O_EXCL creates only a file of
    // its own and never follows a link at the name.
    const int fd = OpenRetrying(path, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW);
    if (fd >= 0) {
      error->created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
    struct stat lst;
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) &&
        ::stat(path.c_str(), &st) != 0) {
      error->refusal = Refusal::LinkToNothing;
      return -1;
    }
  }
  errno = EAGAIN;
  return -1;
}

} // namespace

namespace os {

int InjectedOpenError() { return EIO; }
int LastError() { return errno; }
void SetLastError(int code) { errno = code; }

std::vector<std::string> ListCandidateVolumes() {
  {
    std::lock_guard<std::mutex> g(g_overrideMutex);
    if (g_override) {
      std::vector<std::string> roots;
      for (const FakeVolume& v : *g_override) roots.push_back(v.root);
      return roots;
    }
  }
  std::vector<std::string> roots;
  for (const mounts::MountEntry& m : ReadMounts()) roots.push_back(m.mountPoint);
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

bool IsRemovableVolume(const std::string& root) {
  {
    std::lock_guard<std::mutex> g(g_overrideMutex);
    if (g_override) {
      for (const FakeVolume& v : *g_override)
        if (v.root == root) return v.removable;
      return false;
    }
  }
  return mounts::MountIsRemovable(ReadMounts(), root, "/sys/block");
}

FileHandle OpenFile(const std::string& path, OpenKind kind, OpenOutcome* error) {
  int fd = -1;
  switch (kind) {
    case OpenKind::ExchangeProbe:
    case OpenKind::ExchangeRead: fd = OpenExchange(path, O_RDONLY, error); break;
    case OpenKind::ExchangeWrite:
      // Created when missing, never truncated: a longer file keeps its tail.
      fd = OpenExchange(path, O_WRONLY | O_CREAT, error);
      break;
    case OpenKind::DiaryReadWrite: fd = OpenDiary(path, O_RDWR | O_CREAT, error); break;
    case OpenKind::DiaryRead: fd = OpenDiary(path, O_RDONLY, error); break;
    case OpenKind::AppendRows: fd = OpenAppendRows(path, error); break;
  }
  if (fd < 0) {
    if (error->refusal == Refusal::None) error->code = errno;
    return kNoFile;
  }
  return static_cast<FileHandle>(fd);
}

long long Write(FileHandle h, const void* data, std::size_t n) {
  if (h < 0) return -1;
  // A pipe or FIFO whose reader stopped would hold the write (and the
  // program) past the user's interrupt: the write waits for room or for
  // the interrupt, whichever comes first.
  const int fd = static_cast<int>(h);
  ssize_t r;
  for (;;) {
    if (!WaitWritable(fd, -1)) {
      errno = EINTR;
      return -1;
    }
    r = ::write(fd, data, n);
    if (r >= 0 || errno != EINTR) break;
  }
  return r < 0 ? -1 : static_cast<long long>(r);
}

FileHandle StandardOutput() { return 1; }
FileHandle StandardError() { return 2; }

void EnsureStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as the lower ones are open.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) ::close(null);
  }
}

std::string ErrorText(int code) { return std::strerror(code); }

bool IsDiskFull(int code) { return code == ENOSPC || code == EDQUOT; }
bool IsBrokenPipe(int code) { return code == EPIPE; }
bool IsWriteRefused(int code) { return code == EACCES || code == EPERM || code == EROFS; }

bool BeginReplace(const std::string& path, Replacement* r, OpenOutcome* error) {
  struct stat st;
  bool exists = ::lstat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) {
    error->code = errno;
    return false;
  }
  std::string target = path;
  if (exists && S_ISLNK(st.st_mode)) {
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT)
        error->refusal = Refusal::LinkToNothing;
      else
        error->code = errno;
      return false;
    }
    if (S_ISREG(st.st_mode)) {
      // The link stays a link: its target is what is replaced.
      char* resolved = ::realpath(path.c_str(), nullptr);
      if (!resolved) {
        error->code = errno;
        return false;
      }
      target = resolved;
      std::free(resolved);
    }
  }
  if (exists && S_ISDIR(st.st_mode)) {
    error->refusal = Refusal::Folder;
    return false;
  }
  if (exists && S_ISSOCK(st.st_mode)) {
    error->refusal = Refusal::Socket;
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // A FIFO or a device: written as it is, as a shell's ">" would.
    const int fd = OpenRetrying(path, O_WRONLY);
    struct stat now;
    if (fd >= 0 && (::fstat(fd, &now) != 0 || S_ISREG(now.st_mode) || S_ISDIR(now.st_mode))) {
      ::close(fd);
      error->refusal = Refusal::NotRegular; // it changed under us
      return false;
    }
    if (fd < 0) {
      error->code = errno;
      return false;
    }
    r->handle = fd;
    r->path = path;
    return true;
  }
  // A regular file or none: a temporary of a name nobody can foresee,
  // created here and only here (O_EXCL never opens what another user put
  // in place, O_NOFOLLOW never writes through a link at the name).
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = TempNameBeside(target);
    const int fd =
        OpenRetrying(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, exists ? 0600 : 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      error->code = errno;
      return false;
    }
    if (exists) {
      // The new file is the old one's: its permissions, and its owner where
      // that may be given (root may; others keep their own).
      (void)::fchown(fd, st.st_uid, st.st_gid);
      (void)::fchmod(fd, st.st_mode & 07777);
    }
    r->handle = fd;
    r->path = target;
    r->temp = temp;
    return true;
  }
  error->code = EEXIST;
  return false;
}

bool Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool IsLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool BypassesCache(FileHandle h) {
  const int flags = ::fcntl(static_cast<int>(h), F_GETFL);
  return flags >= 0 && (flags & O_DIRECT) != 0;
}

long long WriteAt(FileHandle h, long long offset, const void* data, std::size_t n) {
  if (h < 0) return -1;
  ssize_t r;
  do {
    r = ::pwrite(static_cast<int>(h), data, n, static_cast<off_t>(offset));
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : static_cast<long long>(r);
}

long long ReadAt(FileHandle h, long long offset, void* data, std::size_t n) {
  if (h < 0) return -1;
  ssize_t r;
  do {
    r = ::pread(static_cast<int>(h), data, n, static_cast<off_t>(offset));
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : static_cast<long long>(r);
}

long long FileSize(FileHandle h) {
  struct stat st;
  if (h < 0 || ::fstat(static_cast<int>(h), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

bool Truncate(FileHandle h, long long size) {
  if (h < 0) return false;
  int r;
  do {
    r = ::ftruncate(static_cast<int>(h), static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool FlushFile(FileHandle h) {
  if (h < 0) return false;
  int r;
  do {
    r = ::fsync(static_cast<int>(h));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool CloseFile(FileHandle h) {
  if (h < 0) return false;
  // No retry on EINTR: the descriptor is gone either way on Linux.
  return ::close(static_cast<int>(h)) == 0;
}

void* AllocPages(std::size_t n) {
  long page = ::sysconf(_SC_PAGESIZE);
  std::size_t align = page > 0 ? static_cast<std::size_t>(page) : 4096;
  if (n == 0) n = 1;
  std::size_t size = (n + align - 1) / align * align;
  void* p = nullptr;
  if (::posix_memalign(&p, align, size) != 0) return nullptr;
  std::memset(p, 0, size);
  return p;
}

} // namespace os

void PrepareVolumeScan() {
  // Nothing to do: an empty drive simply does not show up in the mount table.
}

std::string VolumeFilePath(const std::string& root, const char* fileName) {
  return root + "/" + fileName;
}

std::string VolumeRootOf(const std::string& arg) {
  std::string s = arg;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

void SetVolumeOverride(const std::vector<FakeVolume>* volumes) {
  std::lock_guard<std::mutex> g(g_overrideMutex);
  g_override = volumes;
}

void FreePages(void* p, std::size_t) { std::free(p); }

} // namespace plat
