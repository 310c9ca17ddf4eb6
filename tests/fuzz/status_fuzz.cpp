// Any byte string is a status block: the parser must stay inside the 512
// bytes and never misbehave on what a damaged or hostile drive may hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/commands.h"
#include "link/status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact 512-byte heap copy, so ASan catches any read past the block.
  uint8_t* block = static_cast<uint8_t*>(std::malloc(kBlockSize));
  std::memset(block, 0, kBlockSize);
  std::memcpy(block, data, size < static_cast<size_t>(kBlockSize) ? size : kBlockSize);

  InstrumentStatus st;
  (void)ParseStatusBlock(block, st); // a block without Z still leaves what it parsed
  if (std::strlen(st.firmwareVersion) >= sizeof st.firmwareVersion) std::abort();
  // What the window later makes of the values must stay within its limits.
  if (BackgroundOnCommand(st.backgroundSample).size() > static_cast<size_t>(kMaxCommandText))
    std::abort();
  MakeThresholdCommand(st.firmwareVersion, st.mode);
  DateCommand(st);
  TimeCommand(st);

  // ReadField from every position the parser can reach, and a few beyond.
  ParserState ps;
  ps.parsePos = size > 0 ? data[0] * 2 + (size > 1 ? data[1] % 2 : 0) : 0; // 0 .. 511
  while (ps.parsePos <= kBlockSize + 3) {
    const int start = ps.parsePos;
    const int n = ReadField(block, ps);
    if (n < 0 || n > kFieldCapacity || std::strlen(ps.fieldText) > static_cast<size_t>(n) ||
        ps.parsePos != start + n + 1)
      std::abort();
    FieldToReal(ps.fieldText);
    FieldToInt(ps.fieldText);
  }
  std::free(block);
  return 0;
}
