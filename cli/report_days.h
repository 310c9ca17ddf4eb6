// The report's days: a chart of the daily means per mode (inline SVG) and
// a table per day and mode, from the statistics gathered in the report's
// one pass (ReportStats::days).
#pragma once
#include <string>

#include "cli/report_stats.h"

namespace cli {

std::string DaysSection(const ReportStats& stats);

} // namespace cli
