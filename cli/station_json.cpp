#include "cli/station_json.h"

#include "cli/page.h"
#include "cli/reading.h"
#include "cli/status_json.h"
#include "display/panel.h"

namespace cli {

nlohmann::json StationStatusJson(const std::vector<InstrumentView>& instruments) {
  using nlohmann::json;
  json list = json::array();
  for (const InstrumentView& i : instruments) {
    if (i.blocks == 0) continue; // nothing read yet: nothing true to say of it
    json j = StatusJson(i.last, i.lastReadAt);
    j["station"] = {{"up", i.up},
                    {"connected", i.connected},
                    {"root", i.root},
                    {"lastReadUnixMs", i.lastNewUnixMs},
                    {"blockAgeSeconds", i.blockAge},
                    {"blocks", i.blocks},
                    {"losses", i.losses}};
    // What the page shows beside the window's own texts of "display".
    const WindowReading shown = ShowReading(i.last);
    std::string dose, doseUnit;
    ShowDose(i.last, &dose, &doseUnit);
    j["station"]["display"] = {{"mode", shown.modeTitle},
                               {"background", shown.backgroundShown ? shown.backgroundText : ""},
                               {"barColour", BarColour(shown.bar)},
                               {"dose", dose + " " + doseUnit},
                               {"measureTime", FormatMeasureTime(i.last.measureTime)}};
    list.push_back(std::move(j));
  }
  return json{{"instruments", std::move(list)}};
}

nlohmann::json StationChartJson(const Station& station) {
  using nlohmann::json;
  json out = json::object();
  for (const InstrumentView& i : station.Views()) {
    json points = json::array();
    for (const ChartPoint& p : station.Chart(i.serial))
      points.push_back(json::array({p.unixMs, ModeName(p.mode), p.value, p.alarm ? 1 : 0}));
    out[std::to_string(i.serial)] = std::move(points);
  }
  return out;
}

} // namespace cli
