// The value of the current mode: its texts (auto-ranged, with the mode's
// unit and calibrated background), and its judgement against the threshold
// (the alarm state and the bar's fill). The texts need no judgement.
#pragma once
#include <atomic>

#include "link/status.h"

inline constexpr int kSlot = 32; // every display text fits 31 bytes and a zero

// What the panel writes for a reading, windows-1251.
struct ReadingTexts {
  char valueText[kSlot] = {};
  char unitText[kSlot] = {};
  int areaUnit = 0; // 1: a flux per cm², the unit takes a small "2"
  char backgroundText[kSlot] = {};
};

struct ReadingDisplay : ReadingTexts {
  double barFraction = 0;
};

struct AlarmState {
  std::atomic<int> alarmActive{0}; // read by the auto-record worker too
  int lastAlarmState = 0;
  int alarmChanged = 0; // consumed only by the crossing record
};

struct ReadingSourceRow {
  bool valid = false; // false for a mode the mode table has no row for
  double value = 0;
  double threshold = 0;
  int titleEntry = 0;
};
ReadingSourceRow ReadingSource(const InstrumentStatus& st);

// The background in the unit of the mode's reading: the raw rate in Scan,
// calibrated in Gamma, Alpha and Beta, none in Dose or an unknown mode.
double ModeBackground(const InstrumentStatus& st);

// The texts of value in the status' mode and language. An unknown mode has
// none: the texts are emptied.
void RangeReading(double value, const InstrumentStatus& st, ReadingTexts& out);

// The judgement: above the threshold is an alarm; the bar is the share of
// the threshold reached, full at or above it (and for a threshold of about 0).
bool AboveThreshold(double value, double threshold);
double BarFraction(double value, double threshold);
// Records the judgement; a change of state is kept for the crossing record.
void UpdateAlarm(bool active, AlarmState& alarm);

// All of the above, as the window does it on each redraw.
void EvaluateReading(double value, double threshold, const InstrumentStatus& st,
                     ReadingDisplay& out, AlarmState& alarm);
