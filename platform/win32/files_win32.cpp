// Files and volumes on Windows: the per-platform half of the seam (the fault
// model is applied in front of it, platform/common/files.cpp). The exchange
// files are opened unbuffered so that every transfer reaches the
// instrument's medium; the diary is an ordinary file opened by its UTF-8
// path through the wide API.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/common/os_files.h"
#include "platform/files.h"
#include "platform/win32/wide.h"

namespace plat {
namespace {

HANDLE AsHandle(FileHandle h) { return reinterpret_cast<HANDLE>(h); }

constexpr std::size_t kPage = 4096;

// Handles opened with FILE_FLAG_NO_BUFFERING: their transfers need an
// aligned buffer, which a caller's pointer may not be.
std::mutex g_unbufferedLock;
std::set<FileHandle> g_unbuffered;

bool IsUnbuffered(FileHandle h) {
  std::lock_guard<std::mutex> g(g_unbufferedLock);
  return g_unbuffered.count(h) != 0;
}

bool Aligned(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) % kPage) == 0; }

bool Seek(HANDLE h, long long offset) {
  LARGE_INTEGER pos;
  pos.QuadPart = offset;
  return SetFilePointerEx(h, pos, nullptr, FILE_BEGIN) != 0;
}

// ReadFile and WriteFile take a DWORD count, so a longer transfer goes in
// chunks of this size: a multiple of any sector size, which an unbuffered
// handle needs for every chunk but the last.
constexpr std::size_t kChunk = std::size_t{1} << 30;

void* AllocBounce(std::size_t n) {
  return VirtualAlloc(nullptr, (n + kPage - 1) / kPage * kPage, MEM_RESERVE | MEM_COMMIT,
                      PAGE_READWRITE);
}

} // namespace

void PrepareVolumeScan() { SetErrorMode(SEM_FAILCRITICALERRORS); }

std::string VolumeFilePath(const std::string& root, const char* fileName) {
  std::string p = root;
  if (p.empty() || p.back() != '\\') p += '\\';
  return p + fileName;
}

void FreePages(void* p, std::size_t) {
  if (p) VirtualFree(p, 0, MEM_RELEASE);
}

// Windows scans real drive letters; folders as volumes are a POSIX test aid.
void SetVolumeOverride(const std::vector<FakeVolume>*) {}

namespace os {

int InjectedOpenError() { return ERROR_GEN_FAILURE; }

std::vector<std::string> ListCandidateVolumes() {
  std::vector<std::string> out;
  for (char c = 'D'; c <= 'Z'; ++c) out.push_back(std::string(1, c) + ":");
  return out;
}

bool IsRemovableVolume(const std::string& root) {
  // The documented form of a drive's root ends with a backslash.
  std::string r = root;
  if (r.empty() || r.back() != '\\') r += '\\';
  return GetDriveTypeA(r.c_str()) == DRIVE_REMOVABLE;
}

FileHandle OpenFile(const std::string& path, OpenKind kind, int* sysError) {
  HANDLE h = INVALID_HANDLE_VALUE;
  bool unbuffered = true;
  switch (kind) {
    case OpenKind::ExchangeProbe:
    case OpenKind::ExchangeRead:
      h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_FLAG_NO_BUFFERING, nullptr);
      break;
    case OpenKind::ExchangeWrite:
      // OPEN_ALWAYS creates a missing command file and never truncates one.
      h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                      FILE_FLAG_NO_BUFFERING, nullptr);
      break;
    case OpenKind::DiaryReadWrite: {
      unbuffered = false;
      std::wstring wide = win::FromUtf8(path);
      h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    }
    case OpenKind::DiaryRead: {
      // The window may have the diary open for writing meanwhile.
      unbuffered = false;
      std::wstring wide = win::FromUtf8(path);
      h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    }
  }
  if (h == INVALID_HANDLE_VALUE) {
    *sysError = static_cast<int>(GetLastError());
    return kNoFile;
  }
  *sysError = 0;
  FileHandle fh = reinterpret_cast<FileHandle>(h);
  if (unbuffered) {
    std::lock_guard<std::mutex> g(g_unbufferedLock);
    g_unbuffered.insert(fh);
  }
  return fh;
}

bool BypassesCache(FileHandle h) { return IsUnbuffered(h); }

long long WriteAt(FileHandle h, long long offset, const void* data, std::size_t n) {
  if (h == kNoFile) return -1;
  HANDLE fh = AsHandle(h);
  if (!Seek(fh, offset)) return -1;
  const bool bounced = n > 0 && IsUnbuffered(h) && !Aligned(data);
  long long total = 0;
  while (static_cast<std::size_t>(total) < n) {
    const std::size_t part = std::min(n - static_cast<std::size_t>(total), kChunk);
    const char* src = static_cast<const char*>(data) + total;
    void* bounce = nullptr;
    if (bounced) {
      if (!(bounce = AllocBounce(part))) return total > 0 ? total : -1;
      std::memcpy(bounce, src, part);
      src = static_cast<const char*>(bounce);
    }
    DWORD done = 0;
    const BOOL ok = WriteFile(fh, src, static_cast<DWORD>(part), &done, nullptr);
    if (bounce) VirtualFree(bounce, 0, MEM_RELEASE);
    if (!ok) return total > 0 ? total : -1;
    total += done;
    if (done < part) break;
  }
  return total;
}

long long ReadAt(FileHandle h, long long offset, void* data, std::size_t n) {
  if (h == kNoFile) return -1;
  HANDLE fh = AsHandle(h);
  if (!Seek(fh, offset)) return -1;
  const bool bounced = n > 0 && IsUnbuffered(h) && !Aligned(data);
  long long total = 0;
  while (static_cast<std::size_t>(total) < n) {
    const std::size_t part = std::min(n - static_cast<std::size_t>(total), kChunk);
    char* dst = static_cast<char*>(data) + total;
    void* bounce = bounced ? AllocBounce(part) : nullptr;
    if (bounced && !bounce) return total > 0 ? total : -1;
    DWORD done = 0;
    const BOOL ok = ReadFile(fh, bounce ? bounce : dst, static_cast<DWORD>(part), &done, nullptr);
    if (bounce) {
      if (ok) std::memcpy(dst, bounce, done);
      VirtualFree(bounce, 0, MEM_RELEASE);
    }
    if (!ok) return total > 0 ? total : -1;
    total += done;
    if (done < part) break; // the end of the file
  }
  return total;
}

long long FileSize(FileHandle h) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(AsHandle(h), &size)) return -1;
  return size.QuadPart;
}

bool Truncate(FileHandle h, long long size) {
  HANDLE fh = AsHandle(h);
  return Seek(fh, size) && SetEndOfFile(fh) != 0;
}

bool FlushFile(FileHandle h) { return FlushFileBuffers(AsHandle(h)) != 0; }

bool CloseFile(FileHandle h) {
  if (h == kNoFile) return false;
  {
    std::lock_guard<std::mutex> g(g_unbufferedLock);
    g_unbuffered.erase(h);
  }
  return CloseHandle(AsHandle(h)) != 0;
}

void* AllocPages(std::size_t n) {
  return VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

} // namespace os

} // namespace plat
