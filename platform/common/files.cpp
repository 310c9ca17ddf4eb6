// The public file and volume seam: one fault model for every platform (see
// platform/fault.h), in front of the per-platform calls of os_files.h.
#include <cstring>
#include <random>

#include "platform/common/os_files.h"
#include "platform/fault.h"
#include "platform/files.h"

namespace plat {

using fault::Call;
using fault::Outcome;

namespace {

// An injected failure looks to the caller as a real one does: the call's
// result, and the thread's last error.
int Injected() {
  const int code = os::InjectedOpenError();
  os::SetLastError(code);
  return code;
}

} // namespace

std::vector<std::string> ListCandidateVolumes() {
  if (fault::Fails(Call::ListVolumes)) return {};
  return os::ListCandidateVolumes();
}

bool IsRemovableVolume(const std::string& root) {
  if (fault::Fails(Call::IsRemovable)) return false;
  return os::IsRemovableVolume(root);
}

FileHandle OpenFile(const std::string& path, OpenKind kind, OpenOutcome* error) {
  OpenOutcome ignored;
  if (!error) error = &ignored;
  *error = OpenOutcome{};
  if (fault::Fails(Call::OpenFile)) {
    error->code = Injected();
    return kNoFile;
  }
  return os::OpenFile(path, kind, error);
}

FileHandle OpenFile(const std::string& path, OpenKind kind, int* sysError) {
  OpenOutcome e;
  const FileHandle h = OpenFile(path, kind, &e);
  if (sysError) *sysError = e.code;
  return h;
}

long long Write(FileHandle h, const void* data, std::size_t n) {
  const Outcome o = fault::Check(Call::Write);
  if (o == Outcome::Fail || h == kNoFile) {
    Injected();
    return -1;
  }
  if (o == Outcome::Short) n = fault::ShortLength(n);
  return os::Write(h, data, n);
}

bool WriteAll(FileHandle h, const void* data, std::size_t n, std::size_t* written) {
  std::size_t done = 0;
  bool ok = true;
  while (done < n) {
    const long long r = Write(h, static_cast<const char*>(data) + done, n - done);
    if (r <= 0) {
      if (r == 0) os::SetLastError(os::InjectedOpenError()); // no progress: an I/O error
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(r);
  }
  if (written) *written = done;
  return ok;
}

FileHandle StandardOutput() { return os::StandardOutput(); }
FileHandle StandardError() { return os::StandardError(); }
void EnsureStandardStreams() { os::EnsureStandardStreams(); }
int LastError() { return os::LastError(); }
std::string ErrorText(int code) { return os::ErrorText(code); }
bool IsDiskFull(int code) { return os::IsDiskFull(code); }
bool IsBrokenPipe(int code) { return os::IsBrokenPipe(code); }
bool IsWriteRefused(int code) { return os::IsWriteRefused(code); }
bool IsLink(const std::string& path) { return os::IsLink(path); }
bool RemoveFile(const std::string& path) { return os::RemoveFile(path); }

std::string TempNameBeside(const std::string& path) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
#ifdef _WIN32
  const std::size_t cut = path.find_last_of("/\\");
#else
  const std::size_t cut = path.rfind('/');
#endif
  const std::size_t nameAt = cut == std::string::npos ? 0 : cut + 1;
  std::string out = path.substr(0, nameAt) + "." + path.substr(nameAt) + ".";
  for (int i = 0; i < 10; ++i) out.push_back(kLetters[random() % (sizeof kLetters - 1)]);
  return out;
}

bool BeginReplace(const std::string& path, Replacement* r, OpenOutcome* error) {
  *r = Replacement{};
  *error = OpenOutcome{};
  if (fault::Fails(Call::OpenFile)) {
    error->code = Injected();
    return false;
  }
  return os::BeginReplace(path, r, error);
}

bool FinishReplace(Replacement* r, int* sysError) {
  int code = 0;
  auto failed = [&code]() {
    if (code == 0) code = os::LastError();
    if (code == 0) code = os::InjectedOpenError();
  };
  // What is renamed into place must be on the medium first, or a crash just
  // after the rename could leave an empty file where the old one was.
  if (!r->temp.empty() && !FlushFile(r->handle)) failed();
  if (!CloseFile(r->handle) && code == 0) failed();
  r->handle = kNoFile;
  if (code == 0 && !r->temp.empty()) {
    if (fault::Fails(Call::Rename))
      code = Injected();
    else if (!os::Rename(r->temp, r->path))
      failed();
  }
  if (code != 0 && !r->temp.empty()) os::RemoveFile(r->temp);
  r->temp.clear();
  if (sysError) *sysError = code;
  return code == 0;
}

void AbandonReplace(Replacement* r) {
  if (r->handle != kNoFile) os::CloseFile(r->handle);
  r->handle = kNoFile;
  if (!r->temp.empty()) os::RemoveFile(r->temp);
  r->temp.clear();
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
  if (o == Outcome::Fail || h == kNoFile) {
    Injected();
    return -1;
  }
  if (o == Outcome::Short) {
    if (os::BypassesCache(h)) return static_cast<long long>(fault::ShortLength(n));
    n = fault::ShortLength(n);
  }
  return os::WriteAt(h, offset, data, n);
}

long long ReadAt(FileHandle h, long long offset, void* data, std::size_t n) {
  const Outcome o = fault::Check(Call::ReadAt);
  if (o == Outcome::Fail || h == kNoFile) {
    Injected();
    return -1;
  }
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
  if (fault::Fails(Call::Truncate) || h == kNoFile || size < 0) {
    Injected();
    return false;
  }
  return os::Truncate(h, size);
}

bool FlushFile(FileHandle h) {
  if (fault::Fails(Call::FlushFile) || h == kNoFile) {
    Injected();
    return false;
  }
  return os::FlushFile(h);
}

bool CloseFile(FileHandle h) {
  // An injected failure still releases the handle, as a failed close leaves
  // it unusable too; otherwise a test would leak it.
  const bool injected = fault::Fails(Call::CloseFile);
  if (h == kNoFile) return false;
  const bool ok = os::CloseFile(h);
  if (injected) Injected();
  return ok && !injected;
}

void* AllocPages(std::size_t n) {
  if (fault::Fails(Call::AllocPages)) return nullptr;
  return os::AllocPages(n);
}

} // namespace plat
