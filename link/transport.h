// The exchange files on the instrument's drive: DATA.TXT (status block, read)
// and ZATA.TXT (command block, written). Results: 0 success, 1 failure.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/drive_lock.h"

inline constexpr int kDataBufferSize = 1024;
inline constexpr int kMaxCommandText = 498;

struct ExchangeLink {
  std::string driveRoot; // e.g. "D:" (POSIX: the mount point)
  std::string dataPath; // root + DATA.TXT
  std::string commandPath; // root + ZATA.TXT
  uint8_t* dataBuffer = nullptr; // page-aligned, 1024 bytes, first 512 used
  std::mutex fileLock; // one exchange at a time, a whole poll as one
  plat::DriveLock driveLock; // held from before the probe of driveRoot on
  std::string inUseRoot; // after a scan that found nothing: the first drive
      // passed over because another dosedesk program has it
};

[[nodiscard]] int AllocateDataBuffer(ExchangeLink& link); // 0, or 1 when no memory
void ReleaseDataBuffer(ExchangeLink& link);

// Takes each removable drive's lock before probing it; a drive whose lock
// another program holds is passed over untouched.
[[nodiscard]] int FindInstrumentDrive(ExchangeLink& link);
[[nodiscard]] int ProbeDrive(ExchangeLink& link);
[[nodiscard]] int PollExchange(ExchangeLink& link);
[[nodiscard]] int SendCommand(ExchangeLink& link, const char* text);

// "COMMANDLINE:" + text + CR + zero bytes; 1 when text exceeds 498 bytes.
[[nodiscard]] int BuildCommandBlock(const char* text, uint8_t out[512]);
