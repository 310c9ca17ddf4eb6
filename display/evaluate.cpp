#include "display/evaluate.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "link/mode.h"
#include "platform/strformat.h"
#include "text/texts.h"

namespace {

constexpr double kFractionFloor = 0.001;
constexpr double kRangingLimit = 999.9;
constexpr double kRangingDivisor = 1000;
// The unit table ends at Sv/h and Sv: ranging further would leave the unit
// behind the number, so larger readings stay in those units.
constexpr int kMaxRangeSteps = 2;

void Put(char (&slot)[kSlot], const std::string& text) {
  std::snprintf(slot, kSlot, "%s", text.c_str());
}

// The number by fmt, or in exponent form when that would not fit the slot
// after the prefix (readings beyond any instrument's range).
std::string Number(const char* prefix, const char* fmt, double x) {
  std::string s = prefix + StrFormat(fmt, x);
  if (s.size() < static_cast<std::size_t>(kSlot)) return s;
  return StrFormat("%s%.3e", prefix, x);
}

// A NaN fails the test too, so it is judged and shown as 0; so is -0.
double Shown(double value) { return value > 0 ? value : 0; }

double Calibrated(const InstrumentStatus& st) {
  const double s = st.background;
  if (!(s > st.calibBreak)) return s * st.calibLinear;
  double c = st.calibC3 * s * s * s + st.calibC2 * s * s;
  c = c + st.calibC1 * s;
  return c + st.calibC0;
}

// Gamma and Dose readings step through micro, milli and whole sieverts.
void RangeSievert(double v, double b, Mode mode, const InstrumentStatus& st, const char* prefix,
                  ReadingTexts& out) {
  int rangeSteps = 0;
  while (v >= kRangingLimit && rangeSteps < kMaxRangeSteps) {
    ++rangeSteps;
    v = v / kRangingDivisor;
    b = b / kRangingDivisor;
  }
  const char* valueFmt;
  const char* bgFmt;
  if (v < 1) {
    valueFmt = st.deviceType == kDetectionBlockType ? "%5.3f" : "%4.2f";
    bgFmt = "%0.2f";
  } else if (v < 10) {
    valueFmt = "%4.2f";
    bgFmt = "%0.2f";
  } else if (v < 100) {
    valueFmt = "%4.1f";
    bgFmt = "%0.1f";
  } else {
    valueFmt = "%4.0f";
    bgFmt = "%0.0f";
  }
  Put(out.valueText, Number("", valueFmt, v));
  Put(out.backgroundText, Number(prefix, bgFmt, b));
  static constexpr UiText kGammaUnits[] = {kTxtUnitMicroSvH, kTxtUnitMilliSvH, kTxtUnitSvH};
  static constexpr UiText kDoseUnits[] = {kTxtUnitMicroSv, kTxtUnitMilliSv, kTxtUnitSv};
  const UiText* units = mode == Mode::Gamma ? kGammaUnits : kDoseUnits;
  Put(out.unitText, GetUiText(units[rangeSteps], st.language));
}

} // namespace

ReadingSourceRow ReadingSource(const InstrumentStatus& st) {
  const ModeInfo* m = FindMode(st.mode);
  if (!m) return {};
  return {true, st.*m->value, st.*m->threshold, m->title};
}

double ModeBackground(const InstrumentStatus& st) {
  const ModeInfo* m = FindMode(st.mode);
  double b = 0;
  if (m) {
    switch (m->mode) {
      case Mode::Scan: b = st.background; break;
      case Mode::Gamma: b = Calibrated(st); break;
      case Mode::Alpha: b = Calibrated(st) * st.alphaFactor; break;
      case Mode::Beta: b = Calibrated(st) * st.betaFactor; break;
      case Mode::Dose: break;
    }
  }
  if (std::isnan(b)) b = 0; // shown like an unknown reading: as 0
  return b + 0.0; // no "-0.00" from a zero background
}

void RangeReading(double value, const InstrumentStatus& st, ReadingTexts& out) {
  const ModeInfo* m = FindMode(st.mode);
  if (!m) {
    // No reading to show for an unknown mode; leave nothing stale behind.
    out.valueText[0] = out.unitText[0] = out.backgroundText[0] = '\0';
    out.areaUnit = 0;
    return;
  }
  const double v = Shown(value);
  const double b = ModeBackground(st);
  const char* prefix = fixedtext::BackgroundPrefix(st.language).c_str();
  out.areaUnit = m->perArea ? 1 : 0;
  switch (m->mode) {
    case Mode::Gamma:
    case Mode::Dose: RangeSievert(v, b, m->mode, st, prefix, out); return;
    case Mode::Scan: Put(out.valueText, Number("", "%0.0f", v)); break;
    case Mode::Alpha:
    case Mode::Beta: Put(out.valueText, Number("", "%0.2f", v)); break;
  }
  Put(out.unitText, GetUiText(m->unitText, st.language));
  Put(out.backgroundText, Number(prefix, "%0.2f", b));
}

bool AboveThreshold(double value, double threshold) { return Shown(value) > threshold; }

double BarFraction(double value, double threshold) {
  if (!(threshold > kFractionFloor)) return 1;
  const double q = Shown(value) / threshold;
  return q <= 1 ? q : 1; // also infinity over infinity
}

void UpdateAlarm(bool active, AlarmState& alarm) {
  const int state = active ? 1 : 0;
  alarm.alarmActive.store(state);
  if (state != alarm.lastAlarmState) {
    alarm.alarmChanged = 1;
    alarm.lastAlarmState = state;
  }
}

void EvaluateReading(double value, double threshold, const InstrumentStatus& st,
                     ReadingDisplay& out, AlarmState& alarm) {
  UpdateAlarm(AboveThreshold(value, threshold), alarm);
  out.barFraction = BarFraction(value, threshold);
  RangeReading(value, st, out);
}
