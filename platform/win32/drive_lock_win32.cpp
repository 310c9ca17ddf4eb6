// The drive lock on Windows: a mutex in the Global namespace (every session
// and user of the machine meets it), named by the root folder's volume serial
// number and file id, the identity that a drive letter, a mounted folder and
// a path through another letter to the same folder all share. Its security
// descriptor lets everyone wait on it and release it, nothing else, so no
// user can shut another out by the mutex's permissions; one that cannot be
// opened all the same (made without that descriptor) is in use, since it
// exists only while a program has it open. The mutex is owned by the thread
// that took it (the window's UI thread, the terminal program's main thread);
// one whose owner died is abandoned and can be taken, and the name goes with
// the last handle.
#include <windows.h>
#include <sddl.h>

#include <cwctype>

#include "platform/drive_lock.h"
#include "platform/strformat.h"
#include "platform/win32/wide.h"

namespace plat {
namespace {

constexpr DWORD kAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;

std::wstring FullRoot(const std::string& root) {
  std::wstring r = win::FromUtf8(root);
  if (r.size() == 1) r += L':'; // "e" as well as "e:"
  if (r.size() == 2 && r[1] == L':') r += L'\\'; // "e:" is the drive's root, not its current folder
  wchar_t full[MAX_PATH * 4];
  DWORD n =
      GetFullPathNameW(r.c_str(), static_cast<DWORD>(sizeof full / sizeof full[0]), full, nullptr);
  return (n > 0 && n < sizeof full / sizeof full[0]) ? std::wstring(full, n) : r;
}

// A root that cannot be opened (no medium, not there) is named by its path,
// case-blind; a probe of it fails anyway.
std::wstring PathKey(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  if (path.size() == 3 && path[1] == L':') path.pop_back();
  for (wchar_t& c : path) {
    if (c == L'\\') c = L'/'; // a mutex name has no backslash after its namespace
    c = static_cast<wchar_t>(std::towupper(c));
  }
  return L"path-" + path;
}

std::wstring IdentityKey(const std::wstring& path) {
  // No access to the folder's contents is asked for: attributes only.
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return L"";
  std::string key;
  FILE_ID_INFO id{};
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id)) {
    // 128-bit file ids (ReFS); NTFS and FAT put theirs in the low 64 bits.
    key = StrFormat("%016llx-", static_cast<unsigned long long>(id.VolumeSerialNumber));
    for (int i = 15; i >= 0; --i) key += StrFormat("%02x", id.FileId.Identifier[i]);
  } else if (GetFileInformationByHandle(h, &info)) {
    key =
        StrFormat("%016llx-%08lx%08lx", static_cast<unsigned long long>(info.dwVolumeSerialNumber),
                  info.nFileIndexHigh, info.nFileIndexLow);
  }
  CloseHandle(h);
  return win::FromUtf8(key);
}

std::wstring MutexName(const std::string& root, const char* purpose) {
  const std::wstring path = FullRoot(root);
  std::wstring key = IdentityKey(path);
  if (key.empty()) key = PathKey(path);
  return L"Global\\dosedesk-" + win::FromUtf8(purpose) + L"-" + key;
}

} // namespace

std::string DriveLockName(const std::string& root, const char* purpose) {
  return win::ToCodePage(MutexName(root, purpose), CP_UTF8);
}

LockOutcome DriveLock::TakeOs(const std::string& root) {
  const std::wstring name = MutexName(root, purpose_);
  const auto failed = [&](DWORD code) {
    error_ = "mutex " + win::ToCodePage(name, CP_UTF8) + ": error " + std::to_string(code);
    return LockOutcome::Unavailable;
  };
  PSECURITY_DESCRIPTOR sd = nullptr;
  // Everyone: SYNCHRONIZE (wait) and MUTANT_QUERY_STATE/MUTEX_MODIFY_STATE (release).
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100001;;;WD)",
                                                            SDDL_REVISION_1, &sd, nullptr))
    return failed(GetLastError());
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HANDLE h = CreateMutexExW(&sa, name.c_str(), 0, kAccess);
  const DWORD created = GetLastError();
  LocalFree(sd);
  if (!h) {
    if (created == ERROR_ACCESS_DENIED) return LockOutcome::InUse;
    return failed(created);
  }
  const DWORD w = WaitForSingleObject(h, 0);
  if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) {
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return LockOutcome::Held;
  }
  const DWORD waited = GetLastError();
  CloseHandle(h);
  if (w == WAIT_TIMEOUT) return LockOutcome::InUse;
  return failed(waited);
}

void DriveLock::ReleaseOs() {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  ReleaseMutex(h);
  CloseHandle(h);
}

} // namespace plat
