// The drive lock on Windows: a named mutex in the session's namespace, owned
// by the thread that took it (the window's UI thread, the terminal program's
// main thread). A mutex whose owner died is abandoned and can be taken.
#include <windows.h>

#include <cwctype>

#include "platform/drive_lock.h"
#include "platform/win32/wide.h"

namespace plat {
namespace {

std::wstring MutexName(const std::string& root) {
  std::wstring r = win::FromUtf8(root);
  if (r.size() == 1) r += L':'; // "e" as well as "e:"
  if (r.size() == 2 && r[1] == L':') r += L'\\'; // "e:" is the drive's root, not its current folder
  wchar_t full[MAX_PATH * 4];
  DWORD n =
      GetFullPathNameW(r.c_str(), static_cast<DWORD>(sizeof full / sizeof full[0]), full, nullptr);
  std::wstring path = (n > 0 && n < sizeof full / sizeof full[0]) ? std::wstring(full, n) : r;
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  if (path.size() == 3 && path[1] == L':') path.pop_back();
  for (wchar_t& c : path) {
    if (c == L'\\') c = L'/'; // a mutex name has no backslash after its namespace
    c = static_cast<wchar_t>(std::towupper(c)); // paths are case-blind
  }
  return L"Local\\dosedesk-drive-" + path;
}

} // namespace

std::string DriveLockName(const std::string& root) {
  return win::ToCodePage(MutexName(root), CP_UTF8);
}

LockOutcome DriveLock::Take(const std::string& root) {
  Release();
  error_.clear();
  const std::wstring name = MutexName(root);
  HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!h) {
    error_ =
        "mutex " + win::ToCodePage(name, CP_UTF8) + ": error " + std::to_string(GetLastError());
    return LockOutcome::Unavailable;
  }
  const DWORD w = WaitForSingleObject(h, 0);
  if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) {
    handle_ = reinterpret_cast<std::intptr_t>(h);
    name_ = win::ToCodePage(name, CP_UTF8);
    return LockOutcome::Held;
  }
  CloseHandle(h);
  if (w == WAIT_TIMEOUT) return LockOutcome::InUse;
  error_ = "mutex " + win::ToCodePage(name, CP_UTF8) + ": error " + std::to_string(GetLastError());
  return LockOutcome::Unavailable;
}

void DriveLock::Release() {
  if (handle_ == kNone) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  ReleaseMutex(h);
  CloseHandle(h);
  handle_ = kNone;
  name_.clear();
}

} // namespace plat
