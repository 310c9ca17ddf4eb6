/*
 * Turns a raw status record into the UTF-8 texts, bar and alarm flag of the window. Both functions
 * work on a copy of the record whose mode they change before RangeReading formats the value. The
 * evaluation's texts are in code page 1251 and are converted here.
 */
#include "cli/reading.h"

#include "display/evaluate.h"
#include "display/panel.h"
#include "link/mode.h"
#include "text/texts.h"

namespace cli {

WindowReading ShowReading(const InstrumentStatus& raw) {
  InstrumentStatus st = raw;
  st.mode = DisplayedMode(st.mode);
  WindowReading r;
  const ReadingSourceRow src = ReadingSource(st);
  // No valid source leaves the result at its defaults: empty texts, no bar, no alarm.
  if (!src.valid) return r;
  ReadingTexts d;
  RangeReading(src.value, st, d);
  r.modeTitle = UiTextUtf8(static_cast<UiText>(src.titleEntry), st.language);
  r.valueText = Cp1251ToUtf8(d.valueText);
  r.unitText = Cp1251ToUtf8(d.unitText) + (d.areaUnit ? "²" : "");
  if (!IsMode(st.mode, Mode::Scan)) r.infoText = Cp1251ToUtf8(PanelInfoText(st));
  r.backgroundText = Cp1251ToUtf8(d.backgroundText);
  r.backgroundShown = st.background != 0 && !IsMode(st.mode, Mode::Dose);
  r.bar = BarFraction(src.value, src.threshold);
  r.alarm = AboveThreshold(src.value, src.threshold);
  return r;
}

void ShowDose(const InstrumentStatus& raw, std::string* value, std::string* unit) {
  InstrumentStatus st = raw;
  // Forces Dose, so the dose is ranged as in that mode whatever the instrument measures now.
  st.mode = ModeCode(Mode::Dose);
  ReadingTexts d;
  RangeReading(st.dose, st, d);
  *value = Cp1251ToUtf8(d.valueText);
  *unit = Cp1251ToUtf8(d.unitText);
}

} // namespace cli
