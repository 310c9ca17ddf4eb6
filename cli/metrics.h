// The station's instruments in Prometheus' text exposition format (0.0.4):
// names with the dosedesk_ prefix and their base units, one series per
// instrument labelled by its serial.
#pragma once
#include <string>
#include <vector>

#include "cli/station.h"

namespace cli {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string MetricsText(const std::vector<InstrumentView>& instruments);

// A label value as the format wants it: backslash, double quote and line feed escaped.
std::string EscapeLabelValue(const std::string& v);

} // namespace cli
