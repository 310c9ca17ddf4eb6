#include "cli/reading.h"

#include "display/evaluate.h"
#include "display/panel.h"
#include "text/texts.h"

namespace cli {

WindowReading ShowReading(const InstrumentStatus& raw) {
  InstrumentStatus st = raw;
  // The window's refresh shows a mode above 4 as Dose; a negative one shows nothing.
  if (st.mode > 4) st.mode = kDose;
  WindowReading r;
  const ReadingSourceRow src = ReadingSource(st);
  if (!src.valid) return r;
  ReadingDisplay d;
  AlarmState alarm;
  EvaluateReading(src.value, src.threshold, st, d, alarm);
  r.modeTitle = Cp1251ToUtf8(GetUiText(src.titleEntry, st.language));
  r.valueText = Cp1251ToUtf8(d.valueText);
  r.unitText = Cp1251ToUtf8(d.unitText) + (d.areaUnit ? "²" : "");
  if (st.mode != kScan) r.infoText = Cp1251ToUtf8(PanelInfoText(st));
  r.backgroundText = Cp1251ToUtf8(d.backgroundText);
  r.bar = d.barFraction;
  r.alarm = alarm.alarmActive.load() != 0;
  return r;
}

void ShowDose(const InstrumentStatus& raw, std::string* value, std::string* unit) {
  InstrumentStatus st = raw;
  st.mode = kDose;
  ReadingDisplay d;
  AlarmState alarm;
  EvaluateReading(st.dose, st.doseThreshold, st, d, alarm);
  *value = Cp1251ToUtf8(d.valueText);
  *unit = Cp1251ToUtf8(d.unitText);
}

} // namespace cli
