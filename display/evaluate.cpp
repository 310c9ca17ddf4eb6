#include "display/evaluate.h"

#include <cmath>
#include <cstdio>
#include <string>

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

} // namespace

ReadingSourceRow ReadingSource(const InstrumentStatus& st) {
  switch (st.mode) {
    case kScan: return {true, st.countRate, st.scanThreshold, kTxtScan};
    case kGamma: return {true, st.doseRate, st.gammaThreshold, kTxtGamma};
    case kDose: return {true, st.dose, st.doseThreshold, kTxtDose};
    case kAlpha: return {true, st.alphaFlux, st.alphaThreshold, kTxtAlpha};
    case kBeta: return {true, st.betaFlux, st.betaThreshold, kTxtBeta};
    default: return {};
  }
}

void EvaluateReading(double value, double threshold, const InstrumentStatus& st,
                     ReadingDisplay& out, AlarmState& alarm) {
  const int lang = st.language;
  const std::string& prefix = fixedtext::BackgroundPrefix(lang);

  const double s = st.background;
  double c;
  if (s > st.calibBreak) {
    c = st.calibC3 * s * s * s + st.calibC2 * s * s;
    c = c + st.calibC1 * s;
    c = c + st.calibC0;
  } else {
    c = s * st.calibLinear;
  }
  double b = 0;
  switch (st.mode) {
    case kScan: b = s; break;
    case kGamma: b = c; break;
    case kAlpha: b = c * st.alphaFactor; break;
    case kBeta: b = c * st.betaFactor; break;
    default: b = 0; break;
  }
  if (std::isnan(b)) b = 0; // shown like an unknown reading: as 0
  b += 0.0; // no "-0.00" from a zero background

  // A NaN fails the test too, so it is judged and shown as 0; so is -0.
  double v = value > 0 ? value : 0;
  const double t = threshold;

  int active = v > t ? 1 : 0;
  alarm.alarmActive.store(active);
  if (active != alarm.lastAlarmState) {
    alarm.alarmChanged = 1;
    alarm.lastAlarmState = active;
  }

  if (t > kFractionFloor) {
    double q = v / t;
    out.barFraction = q <= 1 ? q : 1; // also infinity over infinity
  } else {
    out.barFraction = 1;
  }

  const char* p = prefix.c_str();
  switch (st.mode) {
    case kScan:
      Put(out.unitText, GetUiText(kTxtUnitPerSec, lang));
      out.areaUnit = 0;
      Put(out.valueText, Number("", "%0.0f", v));
      Put(out.backgroundText, Number(p, "%0.2f", b));
      return;
    case kAlpha:
    case kBeta:
      Put(out.unitText, GetUiText(kTxtUnitFlux, lang));
      out.areaUnit = 1;
      Put(out.valueText, Number("", "%0.2f", v));
      Put(out.backgroundText, Number(p, "%0.2f", b));
      return;
    case kGamma:
    case kDose: break;
    default:
      // No reading to show for an unknown mode; leave nothing stale behind.
      out.valueText[0] = out.unitText[0] = out.backgroundText[0] = '\0';
      out.areaUnit = 0;
      return;
  }

  out.areaUnit = 0;
  int rangeSteps = 0;
  while (v >= kRangingLimit && rangeSteps < kMaxRangeSteps) {
    ++rangeSteps;
    v = v / kRangingDivisor;
    b = b / kRangingDivisor;
  }
  const char* valueFmt;
  const char* bgFmt;
  if (v < 1) {
    valueFmt = st.deviceType == 5 ? "%5.3f" : "%4.2f";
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
  Put(out.backgroundText, Number(p, bgFmt, b));
  static constexpr int kGammaUnits[] = {kTxtUnitMicroSvH, kTxtUnitMilliSvH, kTxtUnitSvH};
  static constexpr int kDoseUnits[] = {kTxtUnitMicroSv, kTxtUnitMilliSv, kTxtUnitSv};
  Put(out.unitText, GetUiText((st.mode == kGamma ? kGammaUnits : kDoseUnits)[rangeSteps], lang));
}
