// The value of the current mode judged against its threshold: alarm state,
// bar fraction, auto-ranged texts.
#pragma once
#include <atomic>

#include "link/status.h"

inline constexpr int kSlot = 32; // every display text fits 31 bytes and a zero

struct ReadingDisplay {
  char valueText[kSlot] = {};
  char unitText[kSlot] = {};
  int areaUnit = 0;
  char backgroundText[kSlot] = {};
  double barFraction = 0;
};

struct AlarmState {
  std::atomic<int> alarmActive{0}; // read by the auto-record worker too
  int lastAlarmState = 0;
  int alarmChanged = 0; // consumed only by the crossing record
};

struct ReadingSourceRow {
  bool valid = false; // false for a mode outside 0..4
  double value = 0;
  double threshold = 0;
  int titleEntry = 0;
};
ReadingSourceRow ReadingSource(const InstrumentStatus& st);

void EvaluateReading(double value, double threshold, const InstrumentStatus& st,
                     ReadingDisplay& out, AlarmState& alarm);
