// The station's machine-readable answers: /status.json (the status --json
// object of each instrument, with what the station knows of it under
// "station") and /chart.json (each instrument's chart of the last hours).
#pragma once
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/station.h"
#include "cli/units.h"

namespace cli {

// unit: the gamma reading, its threshold and the dose in this unit and its
// dose unit, as status --json --unit gives them, and what the page shows
// (station.display: value, unit, background, dose) in them too; nullptr:
// the instrument's own units, the page's texts those of its window.
nlohmann::json StationStatusJson(const std::vector<InstrumentView>& instruments,
                                 const DoseUnit* unit = nullptr);
// {"SERIAL": [[unix ms, mode name, value, alarm 0|1], ...], ...}; gamma and
// Dose values in unit's rate and dose unit when one is given.
nlohmann::json StationChartJson(const Station& station, const DoseUnit* unit = nullptr);

} // namespace cli
