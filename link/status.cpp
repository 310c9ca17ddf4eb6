// Status-block parser: tag letters followed by comma-ended value fields.
#include "link/status.h"

#include <cfloat>
#include <charconv>
#include <cstring>
#include <limits>

namespace {

constexpr int kLastIndex = kBlockSize - 1;

// White space as the C locale knows it, so the PC's regional settings never
// change how a field is read.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void StoreReal(const uint8_t* block, ParserState& ps, double& field) {
  ReadField(block, ps);
  field = FieldToReal(ps.fieldText);
}

void StoreInt(const uint8_t* block, ParserState& ps, int32_t& field) {
  ReadField(block, ps);
  field = FieldToInt(ps.fieldText);
}

void StoreText(const uint8_t* block, ParserState& ps, char (&field)[kFirmwareCapacity]) {
  ReadField(block, ps);
  // fieldText is at most 40 characters and the record holds 40 plus the zero.
  std::size_t n = std::strlen(ps.fieldText);
  if (n > kFirmwareCapacity - 1) n = kFirmwareCapacity - 1;
  std::memcpy(field, ps.fieldText, n);
  field[n] = '\0';
}

} // namespace

int ReadField(const uint8_t* block, ParserState& ps) {
  if (ps.parsePos < 0 || ps.parsePos > kLastIndex) { // block used up
    ps.fieldText[0] = '\0';
    ++ps.parsePos;
    return 0;
  }
  if (block[ps.parsePos] == ',') {
    ps.fieldText[0] = '\0';
    ++ps.parsePos;
    return 0;
  }
  const int s = ps.parsePos;
  int n = 0;
  for (;;) {
    ps.fieldText[n] = static_cast<char>(block[s + n]);
    ++n;
    if (s + n - 1 == kLastIndex) break;
    if (block[s + n] == ',') break;
    if (n == kFieldCapacity) break;
  }
  ps.fieldText[n] = '\0';
  // Skips the comma, the byte after a full-length field, or the byte past the end.
  ps.parsePos = s + n + 1;
  return n;
}

bool ParseStatusBlock(const uint8_t* block, InstrumentStatus& st) {
  ParserState ps;
  ps.parsePos = 0;
  while (ps.parsePos <= kLastIndex) {
    const uint8_t tag = block[ps.parsePos++];
    switch (tag) {
      case 'A': StoreReal(block, ps, st.alphaThreshold); break;
      case 'B': StoreReal(block, ps, st.betaThreshold); break;
      case 'C': StoreReal(block, ps, st.gammaThreshold); break;
      case 'D': StoreReal(block, ps, st.doseThreshold); break;
      case 'F': StoreReal(block, ps, st.alphaFactor); break;
      case 'G': StoreReal(block, ps, st.betaFactor); break;
      case 'L': StoreInt(block, ps, st.tagUpperL); break;
      case 'M': StoreInt(block, ps, st.serialNumber); break;
      case 'O': StoreInt(block, ps, st.tagUpperO); break;
      // P carries one value; the field after it is a new item like any other.
      case 'P': StoreReal(block, ps, st.calibBreak); break;
      case 'Q': StoreInt(block, ps, st.language); break;
      case 'R': StoreInt(block, ps, st.deviceDiaryPeriod); break;
      case 'S': StoreInt(block, ps, st.mode); break;
      case 'T': StoreReal(block, ps, st.calibLinear); break;
      case 'U': StoreReal(block, ps, st.calibC0); break;
      case 'V': StoreReal(block, ps, st.calibC1); break;
      case 'W': StoreReal(block, ps, st.calibC2); break;
      case 'X': StoreReal(block, ps, st.calibC3); break;
      case 'Y': StoreText(block, ps, st.firmwareVersion); break;
      case 'Z': return true;
      case 'a': StoreReal(block, ps, st.measureTime); break;
      case 'b': StoreReal(block, ps, st.dose); break;
      case 'c': StoreReal(block, ps, st.backgroundSample); break;
      case 'd': StoreReal(block, ps, st.doseRate); break;
      case 'e': StoreReal(block, ps, st.betaFlux); break;
      case 'f': StoreReal(block, ps, st.alphaFlux); break;
      case 'g': StoreReal(block, ps, st.statError); break;
      case 'k': StoreInt(block, ps, st.deviceDiaryCount); break;
      case 'l': StoreInt(block, ps, st.tagLowerL); break;
      case 'p': StoreReal(block, ps, st.scanThreshold); break;
      case 'q': StoreInt(block, ps, st.tagLowerQ); break;
      case 's': StoreReal(block, ps, st.background); break;
      case 't':
        StoreInt(block, ps, st.clockHour);
        StoreInt(block, ps, st.clockMinute);
        StoreInt(block, ps, st.clockSecond);
        break;
      case 'u':
        StoreInt(block, ps, st.clockYear);
        StoreInt(block, ps, st.clockMonth);
        StoreInt(block, ps, st.clockDay);
        break;
      case 'v':
        StoreInt(block, ps, st.madeDate[0]);
        StoreInt(block, ps, st.madeDate[1]);
        StoreInt(block, ps, st.madeDate[2]);
        break;
      case 'x': StoreReal(block, ps, st.countRate); break;
      case 'y': StoreInt(block, ps, st.deviceType); break;
      default: break; // not a tag: passed over
    }
  }
  return false;
}

// Leading white space and an optional sign, as both conversions start.
static const char* SkipSpaceAndSign(const char* p, bool* negative) {
  while (IsSpace(*p)) ++p;
  *negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  return p;
}

// The longest leading decimal number: white space, sign, digits with an
// optional point, an optional exponent. "inf" and "nan" are not decimal
// numbers and give 0, so no infinity or NaN ever enters the record; a value
// beyond the double range saturates at the largest finite double, one too
// small becomes 0.
double FieldToReal(const char* text) {
  if (!text) return 0.0;
  bool negative = false;
  const char* p = SkipSpaceAndSign(text, &negative);
  const char* start = p;
  int intDigits = 0, fracDigits = 0;
  int leadingZeros = 0; // zeros before the first significant digit
  bool seenSignificant = false;
  while (IsDigit(*p)) {
    if (*p != '0') seenSignificant = true;
    if (!seenSignificant) ++leadingZeros;
    ++intDigits;
    ++p;
  }
  int fracZerosBeforeSignificant = 0;
  if (*p == '.') {
    ++p;
    while (IsDigit(*p)) {
      if (*p != '0' && !seenSignificant) seenSignificant = true;
      if (!seenSignificant) ++fracZerosBeforeSignificant;
      ++fracDigits;
      ++p;
    }
  }
  if (intDigits + fracDigits == 0) return 0.0;
  const char* end = p;
  long exponent = 0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    bool expNegative = false;
    if (*q == '+' || *q == '-') {
      expNegative = *q == '-';
      ++q;
    }
    if (IsDigit(*q)) {
      while (IsDigit(*q)) {
        if (exponent < 100000) exponent = exponent * 10 + (*q - '0');
        ++q;
      }
      if (expNegative) exponent = -exponent;
      end = q;
    }
  }
  if (!seenSignificant) return 0.0;

  double value = 0.0;
  const std::from_chars_result r = std::from_chars(start, end, value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Decimal exponent of the first significant digit decides which way.
    long magnitude = intDigits - leadingZeros > 0 ? intDigits - leadingZeros - 1
                                                  : -(fracZerosBeforeSignificant + 1);
    value = magnitude + exponent > 0 ? DBL_MAX : 0.0;
  } else if (r.ec != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

int32_t FieldToInt(const char* text) {
  if (!text) return 0;
  bool negative = false;
  const char* p = SkipSpaceAndSign(text, &negative);
  // Accumulate the magnitude in 64 bits and stop growing once past the range.
  const int64_t limit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  int64_t v = 0;
  while (IsDigit(*p)) {
    if (v <= limit) v = v * 10 + (*p - '0');
    ++p;
  }
  if (negative) {
    v = -v;
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  } else if (v > std::numeric_limits<int32_t>::max()) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(v);
}
