// The station's machine-readable answers: /status.json (the status --json
// object of each instrument, with what the station knows of it under
// "station") and /chart.json (each instrument's chart of the last hours).
#pragma once
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/station.h"

namespace cli {

nlohmann::json StationStatusJson(const std::vector<InstrumentView>& instruments);
// {"SERIAL": [[unix ms, mode name, value, alarm 0|1], ...], ...}
nlohmann::json StationChartJson(const Station& station);

} // namespace cli
