// Command texts, their argument clamps and number formats.
#include "link/commands.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "link/mode.h"
#include "platform/clock.h"
#include "platform/strformat.h"

namespace {

// Fixed-point with "." whatever the locale, digit for digit what "%0.Nf" gives
// in the C locale. Any finite double fits: at most 309 integer digits.
std::string FormatFixed(double v, int decimals) {
  char buf[400];
  std::to_chars_result r =
      std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

} // namespace

std::string ModeCommand(int listIndex) { return "S" + std::to_string(listIndex); }

std::string DevicePeriodCommand(int listIndex) { return "R" + std::to_string(listIndex); }

std::string BackgroundOnCommand(double sample) {
  // The sample comes from the instrument and is never NaN or infinite after
  // the parser; should one arrive anyway, keep the text a number.
  if (std::isnan(sample)) sample = 0.0;
  if (std::isinf(sample)) sample = sample > 0 ? DBL_MAX : -DBL_MAX;
  // Longest possible: "P-" + 309 digits + ".00000" = 317 bytes, under 498.
  return "P" + FormatFixed(sample, 5);
}

std::string LanguageCommand(int language) { return language != 0 ? "Q1" : "Q0"; }

ThresholdCommand MakeThresholdCommand(const char* fieldText, int mode) {
  ThresholdCommand cmd;
  char text[kThresholdTextMax + 1] = {};
  if (fieldText) std::strncpy(text, fieldText, kThresholdTextMax);
  double d = FieldToReal(text);
  if (d > FLT_MAX) d = FLT_MAX; // keeps the narrowing below defined
  if (d < -FLT_MAX) d = -FLT_MAX;
  float v = static_cast<float>(d); // the threshold travels in single precision
  if (!(v > 0.0f)) v = 0.0f; // negatives, -0 and anything odd
  const ModeInfo* row = FindMode(mode);
  if (!row) {
    cmd.clamped = v;
    return cmd; // no threshold command for such a mode
  }
  if (v > row->thresholdMax) v = row->thresholdMax;
  cmd.valid = true;
  cmd.clamped = v;
  cmd.text = std::string(1, row->thresholdLetter) +
             FormatFixed(static_cast<double>(v), kThresholdDecimals);
  return cmd;
}

ThresholdSent SendThreshold(ExchangeLink& link, const StatusCell& status, const char* fieldText) {
  const ThresholdCommand cmd = MakeThresholdCommand(fieldText, status.Snapshot().mode);
  ThresholdSent r;
  r.sent = cmd.valid;
  r.clamped = cmd.clamped;
  if (cmd.valid) r.result = SendCommand(link, cmd.text.c_str());
  return r;
}

void ClampClock(InstrumentStatus& st) {
  st.clockYear = Clamp(st.clockYear, 0, 99);
  st.clockMonth = Clamp(st.clockMonth, 1, 12);
  st.clockDay = Clamp(st.clockDay, 1, 31);
  st.clockHour = Clamp(st.clockHour, 0, 23);
  st.clockMinute = Clamp(st.clockMinute, 0, 59);
  // clockSecond goes out as it stands.
}

static std::string ClockText(char letter, int a, int b, int c) {
  return StrFormat("%c%02d,%02d,%02d\r", letter, a, b, c);
}

std::string DateCommand(const InstrumentStatus& st) {
  return ClockText('u', st.clockYear, st.clockMonth, st.clockDay);
}

std::string TimeCommand(const InstrumentStatus& st) {
  return ClockText('t', st.clockHour, st.clockMinute, st.clockSecond);
}

int SendClock(ExchangeLink& link, StatusCell& status,
              const std::function<void(InstrumentStatus&)>& store) {
  // Store, clamp and format in one locked update: a block parsed on the poll
  // worker between a store and a later format would put the instrument's own
  // clock back and send it. The write comes after the lock is released so the
  // parser never waits on the device.
  std::string date, time;
  status.Update([&](InstrumentStatus& st) {
    if (store) store(st);
    ClampClock(st);
    date = DateCommand(st);
    time = TimeCommand(st);
    return 0;
  });
  if (SendCommand(link, date.c_str()) != 0) return 1;
  return SendCommand(link, time.c_str());
}

int SyncClockWithPc(ExchangeLink& link, StatusCell& status) {
  const plat::LocalTime t = plat::ReadLocalClock();
  return SendClock(link, status, [&](InstrumentStatus& st) {
    st.clockHour = t.hour;
    st.clockMinute = t.minute;
    st.clockSecond = t.second;
    st.clockYear = t.year - 2000;
    st.clockMonth = t.month;
    st.clockDay = t.day;
  });
}
