// The per-platform half of the file and volume seam (platform/files.h).
// platform/common/files.cpp defines the public plat:: functions: it asks the
// fault table once per call, applies the one fault model of platform/fault.h,
// and only then calls these, which do the real work and know nothing of
// faults. One implementation per platform: posix/files_posix.cpp,
// win32/files_win32.cpp.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "platform/files.h"

namespace plat::os {

// The error an injected failure reports (EIO, ERROR_GEN_FAILURE).
int InjectedOpenError();
int LastError();
void SetLastError(int code);

std::vector<std::string> ListCandidateVolumes();
bool IsRemovableVolume(const std::string& root);
FileHandle OpenFile(const std::string& path, OpenKind kind, OpenOutcome* error);
long long Write(FileHandle h, const void* data, std::size_t n);
// Transfers of any length the file system takes; -1 on failure.
long long WriteAt(FileHandle h, long long offset, const void* data, std::size_t n);
long long ReadAt(FileHandle h, long long offset, void* data, std::size_t n);
// True for a handle that moves whole aligned blocks only (O_DIRECT,
// FILE_FLAG_NO_BUFFERING).
bool BypassesCache(FileHandle h);
long long FileSize(FileHandle h);
bool Truncate(FileHandle h, long long size);
bool FlushFile(FileHandle h);
bool CloseFile(FileHandle h); // releases the handle whatever it returns
void* AllocPages(std::size_t n);

FileHandle StandardOutput();
FileHandle StandardError();
void EnsureStandardStreams();
std::string ErrorText(int code);
bool IsDiskFull(int code);
bool IsBrokenPipe(int code);
bool IsWriteRefused(int code);
// Everything of BeginReplace but the fault table; the temporary's name comes
// from TempNameBeside (common/files.cpp), tried again while one is taken.
bool BeginReplace(const std::string& path, Replacement* r, OpenOutcome* error);
bool Rename(const std::string& from, const std::string& to); // replacing "to"
bool IsLink(const std::string& path);
bool RemoveFile(const std::string& path);

} // namespace plat::os

namespace plat {
// "DIR/.NAME.XXXXXXXX" for "DIR/NAME", the X random letters and digits; the
// folder separators are the platform's.
std::string TempNameBeside(const std::string& path);

} // namespace plat
