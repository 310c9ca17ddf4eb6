#include "cli/station_json.h"

#include "cli/page.h"
#include "cli/reading.h"
#include "cli/status_json.h"
#include "display/evaluate.h"
#include "display/panel.h"
#include "link/mode.h"
#include "text/texts.h"

namespace cli {
namespace {

// A reading of this mode in u: gamma in its rate, a dose in its dose unit;
// nullptr for a mode whose readings are no dose (they keep their units).
const char* UnitOfMode(int mode, const DoseUnit& u) {
  if (IsMode(mode, Mode::Gamma)) return u.rate;
  if (IsMode(mode, Mode::Dose)) return u.dose;
  return nullptr;
}

// What the page shows of a reading: the window's texts, or with a unit the
// dose rate and the doses in it (the mode title, the info line and the bar
// are the same in every unit).
struct PageTexts {
  std::string value, unit, background, dose;
};
PageTexts PageTextsOf(const InstrumentStatus& raw, const WindowReading& shown,
                      const DoseUnit* u) {
  PageTexts t{shown.valueText, shown.unitText, shown.backgroundText, ""};
  std::string dose, doseUnit;
  ShowDose(raw, &dose, &doseUnit);
  t.dose = dose + " " + doseUnit;
  if (!u) return t;
  const bool block = raw.deviceType == kDetectionBlockType;
  t.dose = ReadingTextInUnit(InUnit(raw.dose, *u), block) + " " + u->dose;
  InstrumentStatus st = raw;
  st.mode = DisplayedMode(st.mode); // as the window shows it: a code past the table is Dose
  const ReadingSourceRow src = ReadingSource(st);
  const char* unit = src.valid ? UnitOfMode(st.mode, *u) : nullptr;
  if (!unit) return t;
  t.value = ReadingTextInUnit(InUnit(src.value, *u), block);
  t.unit = unit;
  if (IsMode(st.mode, Mode::Gamma))
    t.background = fixedtext::BackgroundPrefix(st.language) +
                   ReadingTextInUnit(InUnit(ModeBackground(st), *u), block);
  return t;
}

} // namespace

nlohmann::json StationStatusJson(const std::vector<InstrumentView>& instruments,
                                 const DoseUnit* unit) {
  using nlohmann::json;
  json list = json::array();
  for (const InstrumentView& i : instruments) {
    if (i.blocks == 0) continue; // nothing read yet: nothing true to say of it
    json j = StatusJson(i.last, i.lastReadAt, unit);
    j["station"] = {{"up", i.up},
                    {"connected", i.connected},
                    {"root", i.root},
                    {"lastReadUnixMs", i.lastNewUnixMs},
                    {"blockAgeSeconds", i.blockAge},
                    {"blocks", i.blocks},
                    {"losses", i.losses}};
    // What the page shows beside the window's own texts of "display".
    const WindowReading shown = ShowReading(i.last);
    const PageTexts t = PageTextsOf(i.last, shown, unit);
    j["station"]["display"] = {{"mode", shown.modeTitle},
                               {"value", t.value},
                               {"unit", t.unit},
                               {"background", shown.backgroundShown ? t.background : ""},
                               {"barColour", BarColour(shown.bar)},
                               {"dose", t.dose},
                               {"measureTime", FormatMeasureTime(i.last.measureTime)}};
    list.push_back(std::move(j));
  }
  return json{{"instruments", std::move(list)}};
}

nlohmann::json StationChartJson(const Station& station, const DoseUnit* unit) {
  using nlohmann::json;
  json out = json::object();
  for (const InstrumentView& i : station.Views()) {
    json points = json::array();
    for (const ChartPoint& p : station.Chart(i.serial)) {
      const double v = unit && UnitOfMode(p.mode, *unit) ? InUnit(p.value, *unit) : p.value;
      points.push_back(json::array({p.unixMs, ModeName(p.mode), v, p.alarm ? 1 : 0}));
    }
    out[std::to_string(i.serial)] = std::move(points);
  }
  return out;
}

} // namespace cli
