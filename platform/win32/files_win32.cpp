// Files and volumes on Windows. The exchange files are opened unbuffered so
// that every transfer reaches the instrument's medium; the diary is an
// ordinary file opened by its UTF-8 path through the wide API.
#include <windows.h>

#include <cstring>
#include <mutex>
#include <set>

#include "platform/fault.h"
#include "platform/files.h"
#include "platform/win32/wide.h"

namespace plat {
namespace {

using fault::Call;
using fault::Outcome;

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

} // namespace

void PrepareVolumeScan() { SetErrorMode(SEM_FAILCRITICALERRORS); }

std::vector<std::string> ListCandidateVolumes() {
  std::vector<std::string> out;
  if (fault::Check(Call::ListVolumes) != Outcome::Pass) return out;
  for (char c = 'D'; c <= 'Z'; ++c) out.push_back(std::string(1, c) + ":");
  return out;
}

bool IsRemovableVolume(const std::string& root) {
  if (fault::Check(Call::IsRemovable) != Outcome::Pass) return false;
  // The documented form of a drive's root ends with a backslash.
  std::string r = root;
  if (r.empty() || r.back() != '\\') r += '\\';
  return GetDriveTypeA(r.c_str()) == DRIVE_REMOVABLE;
}

std::string VolumeFilePath(const std::string& root, const char* fileName) {
  std::string p = root;
  if (p.empty() || p.back() != '\\') p += '\\';
  return p + fileName;
}

FileHandle OpenFile(const std::string& path, OpenKind kind, int* sysError) {
  if (fault::Check(Call::OpenFile) != Outcome::Pass) {
    if (sysError) *sysError = ERROR_GEN_FAILURE;
    return kNoFile;
  }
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
  }
  if (h == INVALID_HANDLE_VALUE) {
    if (sysError) *sysError = static_cast<int>(GetLastError());
    return kNoFile;
  }
  if (sysError) *sysError = 0;
  FileHandle fh = reinterpret_cast<FileHandle>(h);
  if (unbuffered) {
    std::lock_guard<std::mutex> g(g_unbufferedLock);
    g_unbuffered.insert(fh);
  }
  return fh;
}

long long WriteAt(FileHandle h, long long offset, const void* data, std::size_t n) {
  Outcome o = fault::Check(Call::WriteAt);
  if (o == Outcome::Fail || h == kNoFile) return -1;
  if (o == Outcome::Short) {
    // An unbuffered handle moves whole sectors only, so a half-block write
    // would fail: the short write moves nothing and reports the short count,
    // changing no more bytes than it reports (as the POSIX seam does).
    if (IsUnbuffered(h)) return static_cast<long long>(fault::ShortLength(n));
    n = fault::ShortLength(n);
  }
  if (n > 0xFFFFFFFFu) return -1;
  HANDLE fh = AsHandle(h);
  if (!Seek(fh, offset)) return -1;

  const void* src = data;
  void* bounce = nullptr;
  if (n > 0 && IsUnbuffered(h) && !Aligned(data)) {
    bounce = VirtualAlloc(nullptr, (n + kPage - 1) / kPage * kPage, MEM_RESERVE | MEM_COMMIT,
                          PAGE_READWRITE);
    if (!bounce) return -1;
    std::memcpy(bounce, data, n);
    src = bounce;
  }
  DWORD done = 0;
  BOOL ok = WriteFile(fh, src, static_cast<DWORD>(n), &done, nullptr);
  if (bounce) VirtualFree(bounce, 0, MEM_RELEASE);
  return ok ? static_cast<long long>(done) : -1;
}

long long ReadAt(FileHandle h, long long offset, void* data, std::size_t n) {
  Outcome o = fault::Check(Call::ReadAt);
  if (o == Outcome::Fail || h == kNoFile) return -1;
  // A short read on an unbuffered handle reads the whole block aside and
  // hands over only the short count.
  const bool shortAside = o == Outcome::Short && IsUnbuffered(h);
  const std::size_t keep = o == Outcome::Short ? fault::ShortLength(n) : n;
  if (o == Outcome::Short && !shortAside) n = keep;
  if (n > 0xFFFFFFFFu) return -1;
  HANDLE fh = AsHandle(h);
  if (!Seek(fh, offset)) return -1;

  void* dst = data;
  void* bounce = nullptr;
  if (n > 0 && IsUnbuffered(h) && (!Aligned(data) || shortAside)) {
    bounce = VirtualAlloc(nullptr, (n + kPage - 1) / kPage * kPage, MEM_RESERVE | MEM_COMMIT,
                          PAGE_READWRITE);
    if (!bounce) return -1;
    dst = bounce;
  }
  DWORD done = 0;
  BOOL ok = ReadFile(fh, dst, static_cast<DWORD>(n), &done, nullptr);
  if (done > keep) done = static_cast<DWORD>(keep);
  if (bounce) {
    if (ok) std::memcpy(data, bounce, done);
    VirtualFree(bounce, 0, MEM_RELEASE);
  }
  return ok ? static_cast<long long>(done) : -1;
}

long long FileSize(FileHandle h) {
  if (fault::Check(Call::FileSize) != Outcome::Pass || h == kNoFile) return -1;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(AsHandle(h), &size)) return -1;
  return size.QuadPart;
}

bool Truncate(FileHandle h, long long size) {
  if (fault::Check(Call::Truncate) != Outcome::Pass || h == kNoFile) return false;
  HANDLE fh = AsHandle(h);
  return Seek(fh, size) && SetEndOfFile(fh) != 0;
}

bool FlushFile(FileHandle h) {
  if (fault::Check(Call::FlushFile) != Outcome::Pass || h == kNoFile) return false;
  return FlushFileBuffers(AsHandle(h)) != 0;
}

bool CloseFile(FileHandle h) {
  // An injected failure still closes the handle, as a failed CloseHandle
  // leaves it unusable too; otherwise a test would leak it.
  bool injected = fault::Check(Call::CloseFile) != Outcome::Pass;
  if (h == kNoFile) return false;
  {
    std::lock_guard<std::mutex> g(g_unbufferedLock);
    g_unbuffered.erase(h);
  }
  bool ok = CloseHandle(AsHandle(h)) != 0;
  return ok && !injected;
}

void* AllocPages(std::size_t n) {
  if (fault::Check(Call::AllocPages) != Outcome::Pass) return nullptr;
  return VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreePages(void* p, std::size_t) {
  if (p) VirtualFree(p, 0, MEM_RELEASE);
}

// Windows scans real drive letters; folders as volumes are a POSIX test aid.
void SetVolumeOverride(const std::vector<FakeVolume>*) {}

} // namespace plat
