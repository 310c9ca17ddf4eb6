// The station's live page: one self-contained document (its style and
// script inline, nothing fetched from elsewhere) that asks /status.json
// each second and /chart.json now and then, and draws a card per
// instrument in the instrument's language. The reading comes as the station
// shows it (station.display, in serve's --unit), never as the page's own
// arithmetic.
#pragma once
#include <string>
#include <vector>

#include "cli/station.h"

namespace cli {

std::string StationPage(const std::vector<InstrumentView>& instruments);

// The bar's colour as the window fills it, "#rrggbb".
std::string BarColour(double fraction);

} // namespace cli
