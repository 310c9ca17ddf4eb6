// File and volume seam. One implementation per platform (platform/win32,
// platform/posix), chosen at link time. Every call passes through the fault
// table (platform/fault.h) so tests can make the Nth call fail or come up short.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// How a file is opened. The exchange kinds bypass the file cache.
enum class OpenKind {
  ExchangeProbe, // data file, read, share read, existing only, no caching
  ExchangeWrite, // command file, write, share write, create if missing, never truncate, no caching
  ExchangeRead, // data file, read, share read, existing only, no caching
  DiaryReadWrite, // diary: read+write, others may read, create if missing (path is UTF-8)
  DiaryRead, // diary: read only, existing only, others may read and write (path is UTF-8)
};

// Volume scan. On Windows the candidates are "D:" .. "Z:"; on POSIX the mount
// points of the mounted block devices, in a fixed order.
void PrepareVolumeScan(); // no system prompt for empty drives
std::vector<std::string> ListCandidateVolumes(); // scan order, lowest first
bool IsRemovableVolume(const std::string& root);
std::string VolumeFilePath(const std::string& root, const char* fileName);

// sysError receives the platform's error code when the open fails (may be null).
FileHandle OpenFile(const std::string& path, OpenKind kind, int* sysError = nullptr);
// Both give the number of bytes moved, or -1 on failure.
long long WriteAt(FileHandle h, long long offset, const void* data, std::size_t n);
long long ReadAt(FileHandle h, long long offset, void* data, std::size_t n);
long long FileSize(FileHandle h); // -1 on failure
bool Truncate(FileHandle h, long long size);
bool FlushFile(FileHandle h);
bool CloseFile(FileHandle h);

// Page-aligned, zero-filled memory (VirtualAlloc on Windows).
void* AllocPages(std::size_t n);
void FreePages(void* p, std::size_t n);

// POSIX test hook: replace the mount-table scan with a fixed list of folders.
struct FakeVolume {
  std::string root;
  bool removable;
};
void SetVolumeOverride(const std::vector<FakeVolume>* volumes); // nullptr: real scan

} // namespace plat
