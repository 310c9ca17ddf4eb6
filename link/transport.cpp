// The two exchange files. Every block moves in one 512-byte transfer at offset
// 0 from a page-aligned buffer, since the cache-bypassing opens need that.
#include "link/transport.h"

#include <cstring>

#include "platform/files.h"

namespace {

constexpr char kHeader[] = "COMMANDLINE:";
constexpr std::size_t kHeaderLen = sizeof(kHeader) - 1;
constexpr std::size_t kBlock = 512;

// A page-aligned block for one command, freed when it goes out of scope.
struct AlignedBlock {
  uint8_t* p = static_cast<uint8_t*>(plat::AllocPages(kBlock));
  ~AlignedBlock() {
    if (p) plat::FreePages(p, kBlock);
  }
  AlignedBlock() = default;
  AlignedBlock(const AlignedBlock&) = delete;
  AlignedBlock& operator=(const AlignedBlock&) = delete;
};

// Opens the command file and writes one block; a short write counts as failure.
int WriteCommandBlock(const ExchangeLink& link, const uint8_t* block) {
  plat::FileHandle h = plat::OpenFile(link.commandPath, plat::OpenKind::ExchangeWrite);
  if (h == plat::kNoFile) return 1;
  long long written = plat::WriteAt(h, 0, block, kBlock);
  plat::CloseFile(h);
  return written == static_cast<long long>(kBlock) ? 0 : 1;
}

int WriteCommandLocked(ExchangeLink& link, const char* text) {
  AlignedBlock block;
  if (!block.p) return 1;
  if (BuildCommandBlock(text, block.p) != 0) return 1;
  return WriteCommandBlock(link, block.p);
}

} // namespace

int BuildCommandBlock(const char* text, uint8_t out[512]) {
  if (!text) text = "";
  std::size_t n = std::strlen(text);
  if (n > static_cast<std::size_t>(kMaxCommandText)) return 1;
  std::memset(out, 0, kBlock);
  std::memcpy(out, kHeader, kHeaderLen);
  std::memcpy(out + kHeaderLen, text, n);
  out[kHeaderLen + n] = 0x0D;
  return 0;
}

int AllocateDataBuffer(ExchangeLink& link) {
  if (link.dataBuffer) return 0;
  link.dataBuffer = static_cast<uint8_t*>(plat::AllocPages(kDataBufferSize));
  return link.dataBuffer ? 0 : 1;
}

void ReleaseDataBuffer(ExchangeLink& link) {
  if (!link.dataBuffer) return;
  plat::FreePages(link.dataBuffer, kDataBufferSize);
  link.dataBuffer = nullptr;
}

int FindInstrumentDrive(ExchangeLink& link) {
  if (!link.dataBuffer) return 1;
  link.inUseRoot.clear();
  std::string inUse;
  plat::PrepareVolumeScan();
  for (const std::string& root : plat::ListCandidateVolumes()) {
    // The removable test comes before any file access on the volume.
    if (!plat::IsRemovableVolume(root)) continue;
    const plat::LockOutcome lock = link.driveLock.Take(root);
    if (lock != plat::LockOutcome::Held) {
      if (lock == plat::LockOutcome::InUse && inUse.empty()) inUse = root;
      continue;
    }
    link.driveRoot = root;
    if (ProbeDrive(link) == 0) return 0;
    link.driveLock.Release();
  }
  link.inUseRoot = inUse;
  return 1;
}

int ProbeDrive(ExchangeLink& link) {
  link.dataPath = plat::VolumeFilePath(link.driveRoot, "DATA.TXT");
  link.commandPath = plat::VolumeFilePath(link.driveRoot, "ZATA.TXT");
  {
    std::lock_guard<std::mutex> g(link.fileLock);
    // Existence test only: a volume without the data file is never written to.
    plat::FileHandle h = plat::OpenFile(link.dataPath, plat::OpenKind::ExchangeProbe);
    if (h == plat::kNoFile) return 1;
    plat::CloseFile(h);
  }
  return PollExchange(link);
}

int PollExchange(ExchangeLink& link) {
  if (!link.dataBuffer) return 1;
  // Held for the write and the read, so no command lands between the two.
  std::lock_guard<std::mutex> g(link.fileLock);
  if (WriteCommandLocked(link, "2") != 0) return 1;

  plat::FileHandle h = plat::OpenFile(link.dataPath, plat::OpenKind::ExchangeRead);
  if (h == plat::kNoFile) return 1;
  if (plat::FileSize(h) != static_cast<long long>(kBlock)) {
    plat::CloseFile(h);
    return 1;
  }
  long long got = plat::ReadAt(h, 0, link.dataBuffer, kBlock);
  plat::CloseFile(h);
  // A short or failed read counts as a failed exchange.
  return got == static_cast<long long>(kBlock) ? 0 : 1;
}

int SendCommand(ExchangeLink& link, const char* text) {
  std::lock_guard<std::mutex> g(link.fileLock);
  return WriteCommandLocked(link, text);
}
