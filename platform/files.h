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

// How a file is opened. Paths are UTF-8 on every platform. The exchange
// kinds bypass the file cache, and take only a regular file: a link or
// reparse point, a FIFO, a device or a folder at the name is never opened
// (a prepared stick would otherwise have the program write wherever its
// link points).
enum class OpenKind {
  ExchangeProbe, // data file, read, share read, existing only, no caching
  ExchangeWrite, // command file, write, share write, create if missing, never truncate, no caching
  ExchangeRead, // data file, read, share read, existing only, no caching
  // The diary kinds take only a regular file (a link to one is followed).
  DiaryReadWrite, // diary: read+write, others may read, create if missing
  DiaryRead, // diary: read only, existing only, others may read and write
  // A log that rows are added to (watch --output): read and append, created
  // when missing, never truncated. A link to a file is written through, as
  // the shell's ">>" does; a link to nothing and a folder are refused, a FIFO
  // or a device is written as it is. Write() adds at the end.
  AppendRows,
};

// Why an open was refused rather than tried (code is then 0), for the
// kinds of file that a name may hold but that must not be written so.
enum class Refusal {
  None,
  Folder,
  Link, // a link or reparse point where none may be followed
  LinkToNothing,
  Socket,
  NotRegular, // a FIFO or a device where a file is wanted, or a name that changed meanwhile
};
struct OpenOutcome {
  int code = 0; // the platform's error code (errno, GetLastError) when the system refused
  Refusal refusal = Refusal::None;
  bool created = false; // AppendRows: the file is new, made by this open
};

// Volume scan. On Windows the candidates are "D:" .. "Z:"; on POSIX the mount
// points of the mounted block devices, in a fixed order.
void PrepareVolumeScan(); // no system prompt for empty drives
std::vector<std::string> ListCandidateVolumes(); // scan order, lowest first
bool IsRemovableVolume(const std::string& root);
std::string VolumeFilePath(const std::string& root, const char* fileName);
// A volume named by the user in the form VolumeFilePath wants: "e:\\" and
// "e" -> "E:" on Windows, no trailing separators.
std::string VolumeRootOf(const std::string& arg);

// sysError receives the platform's error code when the open fails (may be null).
FileHandle OpenFile(const std::string& path, OpenKind kind, int* sysError = nullptr);
FileHandle OpenFile(const std::string& path, OpenKind kind, OpenOutcome* error);
// Both give the number of bytes moved, or -1 on failure.
long long WriteAt(FileHandle h, long long offset, const void* data, std::size_t n);
long long ReadAt(FileHandle h, long long offset, void* data, std::size_t n);
long long FileSize(FileHandle h); // -1 on failure
bool Truncate(FileHandle h, long long size);
bool FlushFile(FileHandle h);
bool CloseFile(FileHandle h);

// Sequential writes, for what has no positions: standard output and error,
// pipes, FIFOs, devices, and AppendRows files (where it adds at the end).
// A console is written as text (UTF-16 on Windows) and the bytes as they
// are everywhere else, with no line-end translation. The number of bytes
// moved, or -1 (LastError() then says why).
long long Write(FileHandle h, const void* data, std::size_t n);
// Write until all n bytes are out; false when a write failed or moved
// nothing (LastError() says why), after as many bytes as went out.
bool WriteAll(FileHandle h, const void* data, std::size_t n, std::size_t* written = nullptr);
// The standard streams as seam handles; CloseFile must not be given them.
FileHandle StandardOutput();
FileHandle StandardError();
// Opens the null device on any of standard input, output and error that is
// closed, so that no file the program opens later takes their place.
void EnsureStandardStreams();
// The calling thread's error code of the last seam call that failed, and its
// text (UTF-8); IsDiskFull tells a full disk or quota from other failures.
int LastError();
std::string ErrorText(int code);
bool IsDiskFull(int code);
bool IsBrokenPipe(int code); // the reader at the other end went away
// Writing is not allowed: a read-only volume, a file of another user.
bool IsWriteRefused(int code);

// A file written whole, that replaces what is at its path only when
// complete (diary export and report --output):
// - a regular file, or a missing one: written to a temporary of a random
//   name created beside it (exclusive, never through a link), then renamed
//   over it, keeping the old file's permissions and, where allowed, owner;
// - a link to a regular file (POSIX): the same at the link's target, so the
//   link stays;
// - a FIFO or a device: written as it is, no temporary, no rename;
// - a folder, a socket, a link to nothing (and on Windows any reparse
//   point): refused.
struct Replacement {
  FileHandle handle = kNoFile; // write with Write()
  std::string path; // what is replaced (a link's target)
  std::string temp; // the temporary; empty when written in place
};
bool BeginReplace(const std::string& path, Replacement* r, OpenOutcome* error);
// Flushes and closes, and puts the file in place; false (and sysError) when
// any of it failed, and the temporary is then gone.
bool FinishReplace(Replacement* r, int* sysError);
// Closes and removes the temporary: the old file stays as it was.
void AbandonReplace(Replacement* r);

// True when the name itself is a symbolic link or reparse point (not what it
// points at).
bool IsLink(const std::string& path);
bool RemoveFile(const std::string& path);

// Page-aligned, zero-filled memory (VirtualAlloc on Windows).
void* AllocPages(std::size_t n);
void FreePages(void* p, std::size_t n);

// The tests' fixed list of volumes: platform/testing.h.

} // namespace plat
