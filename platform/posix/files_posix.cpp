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

int OpenDirectOrFallback(const std::string& path, int flags, int fallbackExtra, bool dropCache) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_DIRECT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 || errno != EINVAL) return fd;
  do {
    fd = ::open(path.c_str(), flags | fallbackExtra | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 && dropCache) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  return fd;
}

} // namespace

namespace os {

int InjectedOpenError() { return EIO; }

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

FileHandle OpenFile(const std::string& path, OpenKind kind, int* sysError) {
  int fd = -1;
  switch (kind) {
    case OpenKind::ExchangeProbe:
    case OpenKind::ExchangeRead: fd = OpenDirectOrFallback(path, O_RDONLY, 0, true); break;
    case OpenKind::ExchangeWrite:
      // Created when missing, never truncated: a longer file keeps its tail.
      fd = OpenDirectOrFallback(path, O_WRONLY | O_CREAT, O_SYNC, false);
      break;
    case OpenKind::DiaryReadWrite:
      do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      } while (fd < 0 && errno == EINTR);
      break;
    case OpenKind::DiaryRead: do { fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
      break;
  }
  if (fd < 0) {
    *sysError = errno;
    return kNoFile;
  }
  *sysError = 0;
  return static_cast<FileHandle>(fd);
}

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

void SetVolumeOverride(const std::vector<FakeVolume>* volumes) {
  std::lock_guard<std::mutex> g(g_overrideMutex);
  g_override = volumes;
}

void FreePages(void* p, std::size_t) { std::free(p); }

} // namespace plat
