// The instrument's status record and the parser of its 512-byte status block.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>

#include "text/title.h"

inline constexpr int kBlockSize = 512;
inline constexpr int kFieldCapacity = 40;
// The firmware text keeps a whole field (40 characters), so no version the
// instrument can send is cut short in the title.
inline constexpr int kFirmwareCapacity = kFieldCapacity + 1;

struct InstrumentStatus {
  double alphaThreshold = 0, betaThreshold = 0, gammaThreshold = 0, doseThreshold = 0;
  double alphaFactor = 0, betaFactor = 0;
  int32_t tagUpperL = 0, serialNumber = 0, tagUpperO = 0;
  double calibBreak = 0;
  int32_t language = 0, deviceDiaryPeriod = 0, mode = 0;
  double calibLinear = 0, calibC0 = 0, calibC1 = 0, calibC2 = 0, calibC3 = 0;
  char firmwareVersion[kFirmwareCapacity] = {};
  double measureTime = 0, dose = 0, backgroundSample = 0, doseRate = 0;
  double betaFlux = 0, alphaFlux = 0, statError = 0;
  int32_t deviceDiaryCount = 0, tagLowerL = 0;
  double scanThreshold = 0;
  int32_t tagLowerQ = 0;
  double background = 0;
  int32_t clockHour = 0, clockMinute = 0, clockSecond = 0;
  int32_t clockYear = 0, clockMonth = 0, clockDay = 0;
  int32_t madeDate[3] = {0, 0, 0};
  double countRate = 0;
  int32_t deviceType = 0;
};

// What the title line is made of. The parser keeps the firmware text
// terminated; never read past the field all the same.
inline DeviceIdentity IdentityOf(const InstrumentStatus& st) {
  DeviceIdentity id;
  id.deviceType = st.deviceType;
  id.serialNumber = st.serialNumber;
  for (int i = 0; i < 3; ++i) id.madeDate[i] = st.madeDate[i];
  id.firmware =
      std::string_view(st.firmwareVersion, strnlen(st.firmwareVersion, sizeof st.firmwareVersion));
  id.language = st.language;
  return id;
}

struct ParserState {
  int parsePos = 0;
  char fieldText[kFieldCapacity + 1] = {};
};

// Copies the field at parsePos into fieldText; gives the number of characters copied.
int ReadField(const uint8_t* block, ParserState& ps);
// Parses the first 512 bytes of block into st; true when the block ended with Z.
[[nodiscard]] bool ParseStatusBlock(const uint8_t* block, InstrumentStatus& st);

// Text-to-number conversions of a field.
double FieldToReal(const char* text); // "." is the decimal point whatever the locale
int32_t FieldToInt(const char* text); // saturates at the 32-bit range

// The newest complete block (one with its Z) and when it was first read:
// what a program takes that must show neither a torn block nor the same
// block again as a new reading. The window takes the record instead.
struct CompleteBlock {
  InstrumentStatus status; // parsed over the complete block before it, never over one without Z
  uint64_t serial = 0; // counts complete blocks that differ from the one before; 0: none yet
  std::chrono::steady_clock::time_point readAt{}; // the end of the exchange that first read it
  std::chrono::system_clock::time_point readAtWall{}; // the same moment on the PC's clock
};

// The one shared record, free of data races: the parser holds the lock for a
// whole block, every reader takes a snapshot, every writer an update.
class StatusCell {
 public:
  InstrumentStatus Snapshot() const {
    std::lock_guard<std::mutex> g(m_);
    return rec_;
  }
  template <class F>
  auto Update(F&& f) {
    std::lock_guard<std::mutex> g(m_);
    return f(rec_);
  }
  // Into the record as the window wants it (a block without Z leaves its
  // fields there), and, when the block is complete, into the complete block.
  bool Parse(const uint8_t* block) {
    std::lock_guard<std::mutex> g(m_);
    if (!ParseStatusBlock(block, rec_)) return false;
    InstrumentStatus c = complete_.status;
    (void)ParseStatusBlock(block, c); // the same block: its Z was just found
    complete_.status = c;
    if (complete_.serial == 0 || std::memcmp(block, lastComplete_, kBlockSize) != 0) {
      std::memcpy(lastComplete_, block, kBlockSize);
      ++complete_.serial;
      complete_.readAt = std::chrono::steady_clock::now();
      complete_.readAtWall = std::chrono::system_clock::now();
    }
    return true;
  }
  CompleteBlock Complete() const {
    std::lock_guard<std::mutex> g(m_);
    return complete_;
  }

 private:
  mutable std::mutex m_;
  InstrumentStatus rec_;
  CompleteBlock complete_;
  uint8_t lastComplete_[kBlockSize] = {};
};
