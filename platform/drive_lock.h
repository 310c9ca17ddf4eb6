// One lock per instrument drive, shared by every dosedesk program of the
// user: two programs that poll the same exchange files would interleave their
// blocks. Windows: a named mutex; POSIX: flock on a file named for the
// drive's path in $XDG_RUNTIME_DIR (else the temporary folder), never on the
// drive itself. A process that dies releases it.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

enum class LockOutcome {
  Held, // this program holds the drive now
  InUse, // another program holds it
  Unavailable, // the lock itself could not be made (see DriveLock::error)
};

class DriveLock {
 public:
  DriveLock() = default;
  ~DriveLock() { Release(); }
  DriveLock(const DriveLock&) = delete;
  DriveLock& operator=(const DriveLock&) = delete;

  // Takes the lock of root's drive, giving up at once when another program
  // has it. A lock held before (of any drive) is released first.
  LockOutcome Take(const std::string& root);
  void Release();
  bool held() const { return handle_ != kNone; }
  const std::string& error() const { return error_; }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
  std::string name_; // the lock file or mutex name, for Release
  std::string error_;
};

// The lock's name for a drive root: the lock file's path on POSIX, the
// mutex name (UTF-8) on Windows. The same drive gives the same name however
// its root is spelt ("/media/x", "/media/x/", "e:", "E:\").
std::string DriveLockName(const std::string& root);

} // namespace plat
