// The public file and volume seam: one fault model for every platform (see
// platform/fault.h), in front of the per-platform calls of os_files.h.
#include <cstring>

#include "platform/common/os_files.h"
#include "platform/fault.h"
#include "platform/files.h"

namespace plat {

using fault::Call;
using fault::Outcome;

std::vector<std::string> ListCandidateVolumes() {
  if (fault::Fails(Call::ListVolumes)) return {};
  return os::ListCandidateVolumes();
}

bool IsRemovableVolume(const std::string& root) {
  if (fault::Fails(Call::IsRemovable)) return false;
  return os::IsRemovableVolume(root);
}

FileHandle OpenFile(const std::string& path, OpenKind kind, int* sysError) {
  if (fault::Fails(Call::OpenFile)) {
    if (sysError) *sysError = os::InjectedOpenError();
    return kNoFile;
  }
  int ignored = 0;
  return os::OpenFile(path, kind, sysError ? sysError : &ignored);
}

// A cache-bypassing handle moves whole aligned blocks only: ext4 refuses a
// half-block transfer outright, so an injected short transfer would turn
// into a failed one there and into a real short one on tmpfs (and Windows
// refuses it on an unbuffered handle). On such a handle the seam makes the
// short transfer of whole blocks itself: a short write moves nothing, a short
// read reads the block aside and hands over the short count. Both report
// ShortLength(n), as ordinary handles do, and neither changes more bytes (on
// the medium or in the caller's buffer) than it reports.
long long WriteAt(FileHandle h, long long offset, const void* data, std::size_t n) {
  const Outcome o = fault::Check(Call::WriteAt);
  if (o == Outcome::Fail || h == kNoFile) return -1;
  if (o == Outcome::Short) {
    if (os::BypassesCache(h)) return static_cast<long long>(fault::ShortLength(n));
    n = fault::ShortLength(n);
  }
  return os::WriteAt(h, offset, data, n);
}

long long ReadAt(FileHandle h, long long offset, void* data, std::size_t n) {
  const Outcome o = fault::Check(Call::ReadAt);
  if (o == Outcome::Fail || h == kNoFile) return -1;
  if (o != Outcome::Short) return os::ReadAt(h, offset, data, n);
  const std::size_t keep = fault::ShortLength(n);
  if (!os::BypassesCache(h)) return os::ReadAt(h, offset, data, keep);
  void* aside = os::AllocPages(n > 0 ? n : 1);
  if (!aside) return -1;
  long long r = os::ReadAt(h, offset, aside, n);
  if (r > static_cast<long long>(keep)) r = static_cast<long long>(keep);
  if (r > 0) std::memcpy(data, aside, static_cast<std::size_t>(r));
  FreePages(aside, n > 0 ? n : 1);
  return r;
}

long long FileSize(FileHandle h) {
  if (fault::Fails(Call::FileSize) || h == kNoFile) return -1;
  return os::FileSize(h);
}

bool Truncate(FileHandle h, long long size) {
  if (fault::Fails(Call::Truncate) || h == kNoFile || size < 0) return false;
  return os::Truncate(h, size);
}

bool FlushFile(FileHandle h) {
  if (fault::Fails(Call::FlushFile) || h == kNoFile) return false;
  return os::FlushFile(h);
}

bool CloseFile(FileHandle h) {
  // An injected failure still releases the handle, as a failed close leaves
  // it unusable too; otherwise a test would leak it.
  const bool injected = fault::Fails(Call::CloseFile);
  if (h == kNoFile) return false;
  const bool ok = os::CloseFile(h);
  return ok && !injected;
}

void* AllocPages(std::size_t n) {
  if (fault::Fails(Call::AllocPages)) return nullptr;
  return os::AllocPages(n);
}

} // namespace plat
