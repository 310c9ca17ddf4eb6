/*
 * Carries out the platform file calls on POSIX descriptors and logs opens, writes, reads and
 * closes from all threads in one list. OpenFile ties a descriptor to its file name; WriteAt,
 * ReadAt and CloseFile then go through Logged, which looks that name up. One mutex guards both the
 * list and the names. A test calls Clear before its threads start and Events once they have
 * finished.
 */
#include "tests/unit/link_order/recording_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/files.h"
#include "platform/testing.h"

namespace recording {
namespace {

std::mutex g_m;
std::vector<Event> g_events;
// Holds open descriptors only: the system reuses numbers, so an entry left after a close could
// name the wrong file.
std::map<plat::FileHandle, std::string> g_names;

// The caller must hold g_m. An unknown handle gives "?" rather than an error.
std::string NameOf(plat::FileHandle h) {
  auto it = g_names.find(h);
  return it == g_names.end() ? "?" : it->second;
}

// The event is logged under the same lock as the call it stands for, so the
// log's order is the order in which the calls reached the file system.
template <class F>
auto Logged(Op op, plat::FileHandle h, const std::string& text, F&& call) {
  std::lock_guard<std::mutex> g(g_m);
  // The name is taken before the call because a close erases it. The call runs with g_m held, so
  // it must not lock g_m again. Failed and short calls are logged too.
  const std::string name = NameOf(h);
  auto result = call();
  g_events.push_back({std::this_thread::get_id(), op, name, text});
  return result;
}

// For "COMMANDLINE:2" and a CR, the CR is at 13, so one character from 12 on is returned: "2".
// Data without the prefix comes back whole.
std::string CommandText(const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  std::string block(p, n);
  if (block.compare(0, 12, "COMMANDLINE:") != 0) return block;
  const std::size_t cr = block.find('\r', 12);
  return block.substr(12, cr == std::string::npos ? std::string::npos : cr - 12);
}

} // namespace

// Leaves g_names alone, so files still open keep their names in later events.
void Clear() {
  std::lock_guard<std::mutex> g(g_m);
  g_events.clear();
}

std::vector<Event> Events() {
  std::lock_guard<std::mutex> g(g_m);
  return g_events;
}

} // namespace recording

namespace plat {

using recording::Op;

void PrepareVolumeScan() {}
std::vector<std::string> ListCandidateVolumes() { return {}; }
bool IsRemovableVolume(const std::string&) { return false; }
std::string VolumeFilePath(const std::string& root, const char* fileName) {
  return root + "/" + fileName;
}

FileHandle OpenFile(const std::string& path, OpenKind kind, int* sysError) {
  int flags = O_RDONLY;
  // There is no O_TRUNC, so a longer file keeps what lies beyond the block written.
  if (kind == OpenKind::ExchangeWrite) flags = O_WRONLY | O_CREAT;
  if (kind == OpenKind::DiaryReadWrite) flags = O_RDWR | O_CREAT;
  std::lock_guard<std::mutex> g(recording::g_m);
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (sysError) *sysError = fd < 0 ? errno : 0;
  if (fd < 0) return kNoFile;
  // Without a slash, rfind gives npos, and adding 1 wraps to 0, which keeps the whole path.
  const std::string name = path.substr(path.rfind('/') + 1);
  recording::g_names[fd] = name;
  recording::g_events.push_back({std::this_thread::get_id(), Op::Open, name, ""});
  return fd;
}

long long WriteAt(FileHandle h, long long offset, const void* data, std::size_t n) {
  return recording::Logged(Op::Write, h, recording::CommandText(data, n), [&] {
    return static_cast<long long>(::pwrite(static_cast<int>(h), data, n, offset));
  });
}

long long ReadAt(FileHandle h, long long offset, void* data, std::size_t n) {
  return recording::Logged(Op::Read, h, "", [&] {
    return static_cast<long long>(::pread(static_cast<int>(h), data, n, offset));
  });
}

long long FileSize(FileHandle h) {
  struct stat st;
  return ::fstat(static_cast<int>(h), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool Truncate(FileHandle h, long long size) { return ::ftruncate(static_cast<int>(h), size) == 0; }
bool FlushFile(FileHandle h) { return ::fsync(static_cast<int>(h)) == 0; }

bool CloseFile(FileHandle h) {
  return recording::Logged(Op::Close, h, "", [&] {
    // Erased before the close and under the same lock, so an open that gets the same number can't
    // lose its new entry.
    recording::g_names.erase(h);
    return ::close(static_cast<int>(h)) == 0;
  });
}

void* AllocPages(std::size_t n) {
  void* p = nullptr;
  // Asking for at least one byte avoids a zero-size request, whose result varies between systems.
  if (::posix_memalign(&p, 4096, n ? n : 1) != 0) return nullptr;
  std::memset(p, 0, n);
  return p;
}

void FreePages(void* p, std::size_t) { std::free(p); }

void SetVolumeOverride(const std::vector<FakeVolume>*) {}

} // namespace plat
