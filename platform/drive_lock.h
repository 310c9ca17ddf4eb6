// One lock per instrument drive, met by every dosedesk program of every user
// of the machine: two programs that poll the same exchange files would
// interleave their blocks. It is named by the identity of the drive's root
// folder, not by the spelling of its path, so an alias (a bind mount, a link,
// another drive letter for the same folder) meets the same lock. It lives
// only as long as its holder's handle: a program that dies, even by SIGKILL,
// frees it, and nothing is left behind that a file permission could block.
//
// Linux: an abstract Unix socket named by the root's device, inode and file
// handle (programs in another network namespace do not meet it). Windows: a mutex
// in the Global namespace named by the root's volume serial number and file
// id, open to every user for waiting and releasing only. Where the root
// cannot be looked at, its normalized path names the lock instead.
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
  // purpose names the kind of lock: "drive" for an instrument's drive; other
  // folders (a state folder, say) lock under a purpose of their own, so the
  // two never meet. A string literal: it is kept, not copied.
  explicit DriveLock(const char* purpose = "drive") : purpose_(purpose) {}
  ~DriveLock() { Release(); }
  DriveLock(const DriveLock&) = delete;
  DriveLock& operator=(const DriveLock&) = delete;

  // Takes the lock of root's drive, giving up at once when another program
  // has it. A lock held before (of any drive) is released first. Asks the
  // fault table (Call::DriveLock): an injected failure is Unavailable.
  [[nodiscard]] LockOutcome Take(const std::string& root);
  void Release();
  bool held() const { return handle_ != kNone; }
  const std::string& error() const { return error_; }

 private:
  LockOutcome TakeOs(const std::string& root); // per platform, without faults
  void ReleaseOs();

  static constexpr std::intptr_t kNone = -1;
  const char* purpose_;
  std::intptr_t handle_ = kNone;
  std::string error_;
};

// The lock's name for a drive root ("@dosedesk-drive-..." for the abstract
// socket on Linux, the mutex name in UTF-8 on Windows; "dosedesk-PURPOSE-..."
// for another purpose). The same drive gives the same name however its root
// is spelt or reached.
std::string DriveLockName(const std::string& root, const char* purpose = "drive");

} // namespace plat
