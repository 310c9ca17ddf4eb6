// The drive lock's platform-free half: the fault model in front of both
// implementations, as the file seam has it.
#include "platform/drive_lock.h"
#include "platform/fault.h"

namespace plat {

LockOutcome DriveLock::Take(const std::string& root) {
  Release();
  error_.clear();
  if (fault::Fails(fault::Call::DriveLock)) {
    error_ = DriveLockName(root, purpose_) + ": injected fault";
    return LockOutcome::Unavailable;
  }
  return TakeOs(root);
}

void DriveLock::Release() {
  if (handle_ == kNone) return;
  ReleaseOs();
  handle_ = kNone;
}

} // namespace plat
