// The instrument's measuring modes and what each one means to the rest of
// the program: the window, the panel, the diary and the terminal program all
// read this one table.
#pragma once
#include <cstdint>

#include "link/status.h"
#include "text/texts.h"

// In the instrument's own numbering: the status block's mode field, the
// "S" command's argument and the window's mode list item.
enum class Mode : int32_t { Scan = 0, Gamma = 1, Dose = 2, Alpha = 3, Beta = 4 };
inline constexpr int kModeCount = 5;

constexpr int32_t ModeCode(Mode m) { return static_cast<int32_t>(m); }
constexpr bool IsMode(int32_t code, Mode m) { return code == ModeCode(m); }

struct ModeInfo {
  Mode mode;
  const char* name; // for scripts and the command line: "gamma"
  const char* unit; // for scripts, in ASCII: "uSv/h"
  const char* readingName; // what the reading is, for other systems: "Gamma dose rate"
  UiText title; // the window's name of the mode
  UiText unitText; // the window's unit of the reading before any ranging
  bool perArea; // a flux per cm²: the window writes a small "2" after the unit
  double InstrumentStatus::*value; // the reading the mode shows
  double InstrumentStatus::*threshold; // what the reading is judged against
  char thresholdLetter; // the threshold command: the letter, then the value...
  float thresholdMax; // ...clamped to this
  DiaryText diaryName; // the mode cell of a diary row
  const char* diaryValue; // the format of its value cell; nullptr: the cell stays empty
};

inline constexpr ModeInfo kModes[kModeCount] = {
    {Mode::Scan, "scan", "1/s", "Count rate (scan)", kTxtScan, kTxtUnitPerSec, false,
     &InstrumentStatus::countRate, &InstrumentStatus::scanThreshold, 'T', 999999.0f,
     DiaryText::ModeScan, "%0.0f"},
    {Mode::Gamma, "gamma", "uSv/h", "Gamma dose rate", kTxtGamma, kTxtUnitMicroSvH, false,
     &InstrumentStatus::doseRate, &InstrumentStatus::gammaThreshold, 'C', 1000.0f,
     DiaryText::ModeGamma, "%0.2f"},
    {Mode::Dose, "dose", "uSv", "Dose (dose mode)", kTxtDose, kTxtUnitMicroSv, false,
     &InstrumentStatus::dose, &InstrumentStatus::doseThreshold, 'D', 999999.0f, DiaryText::ModeDose,
     nullptr},
    {Mode::Alpha, "alpha", "1/(min*cm2)", "Alpha flux", kTxtAlpha, kTxtUnitFlux, true,
     &InstrumentStatus::alphaFlux, &InstrumentStatus::alphaThreshold, 'A', 29999.0f,
     DiaryText::ModeAlpha, "%0.2f"},
    {Mode::Beta, "beta", "1/(min*cm2)", "Beta flux", kTxtBeta, kTxtUnitFlux, true,
     &InstrumentStatus::betaFlux, &InstrumentStatus::betaThreshold, 'B', 50000.0f,
     DiaryText::ModeBeta, "%0.2f"},
};

constexpr bool RowsInModeOrder() {
  for (int i = 0; i < kModeCount; ++i)
    if (ModeCode(kModes[i].mode) != i) return false;
  return true;
}
static_assert(RowsInModeOrder(), "row n of the mode table is mode n");

constexpr const ModeInfo& InfoOf(Mode m) { return kModes[ModeCode(m)]; }

// The row of a mode code as the instrument sent it; nullptr for a code the
// table has no row for.
constexpr const ModeInfo* FindMode(int32_t code) {
  return code >= 0 && code < kModeCount ? &kModes[code] : nullptr;
}

// The mode the window shows for a code: one above the table is shown as
// Dose (and the window writes Dose back into its record); a negative one
// stays as it is and shows no reading.
constexpr int32_t DisplayedMode(int32_t code) {
  return code >= kModeCount ? ModeCode(Mode::Dose) : code;
}

// Device type 5, the detection block, measures gamma only: it offers no
// alpha or beta mode and has no device diary, and it shows readings below 1
// with three decimals.
inline constexpr int32_t kDetectionBlockType = 5;

// How many modes of the table, from the first, a device offers.
constexpr int ModesOffered(int32_t deviceType) {
  return deviceType == kDetectionBlockType ? ModeCode(Mode::Dose) + 1 : kModeCount;
}
