// Files and volumes on Windows: the per-platform half of the seam (the fault
// model is applied in front of it, platform/common/files.cpp). Every path is
// UTF-8 and opened through the wide API. The exchange files are opened
// unbuffered so that every transfer reaches the instrument's medium, and
// never through a reparse point (FILE_FLAG_OPEN_REPARSE_POINT opens the
// point itself, which is then refused).
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <type_traits>

#include "platform/common/os_files.h"
#include "platform/files.h"
#include "platform/testing.h"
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

// AppendRows handles: every Write goes to the end.
std::set<FileHandle> g_append;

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

std::wstring Wide(const std::string& utf8) { return win::FromUtf8(utf8); }

// A regular file, not a reparse point, a folder or a device.
bool IsPlainDiskFile(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

HANDLE OpenExchange(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  HANDLE h = CreateFileW(Wide(path).c_str(), access, share, nullptr, disposition,
                         FILE_FLAG_NO_BUFFERING | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE && !IsPlainDiskFile(h)) {
    CloseHandle(h);
    ::SetLastError(ERROR_CANT_ACCESS_FILE);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

void* AllocBounce(std::size_t n) {
  return VirtualAlloc(nullptr, (n + kPage - 1) / kPage * kPage, MEM_RESERVE | MEM_COMMIT,
                      PAGE_READWRITE);
}

// WriteAt (Byte is const char) and ReadAt (char), in chunks of kChunk; an
// unbuffered handle given an unaligned buffer moves each chunk through an
// aligned one. What was moved before a chunk failed still counts.
template <typename Byte>
long long Transfer(FileHandle h, long long offset, Byte* data, std::size_t n) {
  constexpr bool kWriting = std::is_const_v<Byte>;
  if (h == kNoFile) return -1;
  HANDLE fh = AsHandle(h);
  if (!Seek(fh, offset)) return -1;
  const bool bounced = n > 0 && IsUnbuffered(h) && !Aligned(data);
  long long total = 0;
  while (static_cast<std::size_t>(total) < n) {
    const std::size_t part = std::min(n - static_cast<std::size_t>(total), kChunk);
    Byte* at = data + total;
    char* bounce = nullptr;
    if (bounced && !(bounce = static_cast<char*>(AllocBounce(part)))) return total > 0 ? total : -1;
    if constexpr (kWriting)
      if (bounce) std::memcpy(bounce, at, part);
    DWORD done = 0;
    BOOL ok;
    if constexpr (kWriting)
      ok = WriteFile(fh, bounce ? bounce : at, static_cast<DWORD>(part), &done, nullptr);
    else
      ok = ReadFile(fh, bounce ? bounce : at, static_cast<DWORD>(part), &done, nullptr);
    if (bounce) {
      if constexpr (!kWriting)
        if (ok) std::memcpy(at, bounce, done);
      VirtualFree(bounce, 0, MEM_RELEASE);
    }
    if (!ok) return total > 0 ? total : -1;
    total += done;
    if (done < part) break; // a short write, or the end of the file
  }
  return total;
}

} // namespace

void PrepareVolumeScan() { SetErrorMode(SEM_FAILCRITICALERRORS); }

std::string VolumeFilePath(const std::string& root, const char* fileName) {
  std::string p = root;
  if (p.empty() || p.back() != '\\') p += '\\';
  return p + fileName;
}

std::string VolumeRootOf(const std::string& arg) {
  std::string s = arg;
  auto isSep = [](char c) { return c == '\\' || c == '/'; };
  const bool letter = !s.empty() && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
  if (letter &&
      (s.size() == 1 || (s[1] == ':' && (s.size() == 2 || (s.size() == 3 && isSep(s[2])))))) {
    return std::string(1, static_cast<char>(s[0] & ~0x20)) + ":";
  }
  while (s.size() > 1 && isSep(s.back())) s.pop_back();
  return s;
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

int LastError() { return static_cast<int>(GetLastError()); }
void SetLastError(int code) { ::SetLastError(static_cast<DWORD>(code)); }

FileHandle OpenFile(const std::string& path, OpenKind kind, OpenOutcome* error) {
  HANDLE h = INVALID_HANDLE_VALUE;
  bool unbuffered = false, append = false;
  switch (kind) {
    case OpenKind::ExchangeProbe:
    case OpenKind::ExchangeRead:
      h = OpenExchange(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
      unbuffered = true;
      break;
    case OpenKind::ExchangeWrite:
      // OPEN_ALWAYS creates a missing command file and never truncates one.
      h = OpenExchange(path, GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_ALWAYS);
      unbuffered = true;
      break;
    case OpenKind::DiaryReadWrite:
      h = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    case OpenKind::DiaryRead:
      // The window may have the diary open for writing meanwhile.
      h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    case OpenKind::AppendRows: {
      const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        error->refusal = Refusal::Link;
        return kNoFile;
      }
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error->refusal = Refusal::Folder;
        return kNoFile;
      }
      h = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      error->created = h != INVALID_HANDLE_VALUE && GetLastError() != ERROR_ALREADY_EXISTS;
      append = h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK;
      if (append && !IsPlainDiskFile(h)) {
        CloseHandle(h);
        error->refusal = Refusal::Link;
        return kNoFile;
      }
      break;
    }
  }
  if (h == INVALID_HANDLE_VALUE) {
    error->code = static_cast<int>(GetLastError());
    return kNoFile;
  }
  if ((kind == OpenKind::DiaryRead || kind == OpenKind::DiaryReadWrite) &&
      GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    error->refusal = Refusal::NotRegular;
    return kNoFile;
  }
  FileHandle fh = reinterpret_cast<FileHandle>(h);
  std::lock_guard<std::mutex> g(g_unbufferedLock);
  if (unbuffered) g_unbuffered.insert(fh);
  if (append) g_append.insert(fh);
  return fh;
}

long long Write(FileHandle h, const void* data, std::size_t n) {
  if (h == kNoFile) return -1;
  HANDLE fh = AsHandle(h);
  bool append;
  {
    std::lock_guard<std::mutex> g(g_unbufferedLock);
    append = g_append.count(h) != 0;
  }
  if (append) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(fh, zero, nullptr, FILE_END)) return -1;
  }
  DWORD mode = 0;
  if (GetFileType(fh) == FILE_TYPE_CHAR && GetConsoleMode(fh, &mode)) {
    // A console shows UTF-16; bytes handed to it are read in its code page.
    // The callers write whole lines, so no character is cut in two here.
    const std::wstring text = win::FromUtf8(std::string_view(static_cast<const char*>(data), n));
    DWORD done = 0;
    if (!text.empty() &&
        !WriteConsoleW(fh, text.data(), static_cast<DWORD>(text.size()), &done, nullptr))
      return -1;
    return static_cast<long long>(n);
  }
  const std::size_t part = std::min(n, kChunk);
  DWORD done = 0;
  if (!WriteFile(fh, data, static_cast<DWORD>(part), &done, nullptr)) return -1;
  return done;
}

FileHandle StandardOutput() {
  return reinterpret_cast<FileHandle>(GetStdHandle(STD_OUTPUT_HANDLE));
}
FileHandle StandardError() { return reinterpret_cast<FileHandle>(GetStdHandle(STD_ERROR_HANDLE)); }

void EnsureStandardStreams() {
  // What is written through the C library (CLI11's help and parse errors)
  // reaches a console as UTF-8 too.
  SetConsoleOutputCP(CP_UTF8);
  static const DWORD kStreams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (DWORD which : kStreams) {
    HANDLE h = GetStdHandle(which);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
    HANDLE null =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (null != INVALID_HANDLE_VALUE) SetStdHandle(which, null);
  }
}

std::string ErrorText(int code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::wstring w = n && text ? std::wstring(text, n) : std::wstring();
  if (text) LocalFree(text);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L'.')) w.pop_back();
  if (w.empty()) return "Windows error " + std::to_string(code);
  return win::ToCodePage(w, CP_UTF8);
}

bool IsDiskFull(int code) { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }
bool IsBrokenPipe(int code) { return code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA; }
bool IsWriteRefused(int code) { return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT; }

bool BeginReplace(const std::string& path, Replacement* r, OpenOutcome* error) {
  const std::wstring wide = Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      error->refusal = Refusal::Link;
      return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      error->refusal = Refusal::Folder;
      return false;
    }
  }
  // A device ("NUL", a pipe, a console) is written as it is; only a file on
  // a disk is replaced.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    if (GetFileType(h) != FILE_TYPE_DISK) {
      r->handle = reinterpret_cast<FileHandle>(h);
      r->path = path;
      return true;
    }
    CloseHandle(h);
  } else if (!IsMissing(GetLastError()) && attributes == INVALID_FILE_ATTRIBUTES) {
    error->code = static_cast<int>(GetLastError());
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = TempNameBeside(path);
    // CREATE_NEW: a name that is already there, file or reparse point, is
    // never opened.
    h = CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) continue;
      error->code = static_cast<int>(e);
      return false;
    }
    r->handle = reinterpret_cast<FileHandle>(h);
    r->path = path;
    r->temp = temp;
    return true;
  }
  error->code = ERROR_FILE_EXISTS;
  return false;
}

bool Rename(const std::string& from, const std::string& to) {
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool IsLink(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool RemoveFile(const std::string& path) { return DeleteFileW(Wide(path).c_str()) != 0; }

bool BypassesCache(FileHandle h) { return IsUnbuffered(h); }

long long WriteAt(FileHandle h, long long offset, const void* data, std::size_t n) {
  return Transfer(h, offset, static_cast<const char*>(data), n);
}

long long ReadAt(FileHandle h, long long offset, void* data, std::size_t n) {
  return Transfer(h, offset, static_cast<char*>(data), n);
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
    g_append.erase(h);
  }
  return CloseHandle(AsHandle(h)) != 0;
}

void* AllocPages(std::size_t n) {
  return VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

} // namespace os

} // namespace plat
