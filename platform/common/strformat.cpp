/*
 * Formats into a 64-byte stack buffer first, then straight into the string when the text is
 * longer.
 */
#include "platform/strformat.h"

#include <cstdarg>
#include <cstdio>

std::string StrFormat(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The first pass uses up ap, so the second needs its own copy.
  va_copy(ap2, ap);
  char small[64];
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    if (static_cast<size_t>(n) < sizeof small) {
      out.assign(small, static_cast<size_t>(n));
    } else {
      // n leaves out the terminator: 64 characters need 65 bytes, cut back afterwards.
      out.resize(static_cast<size_t>(n) + 1);
      std::vsnprintf(&out[0], out.size(), fmt, ap2);
      out.resize(static_cast<size_t>(n));
    }
  }
  va_end(ap2);
  return out;
}
