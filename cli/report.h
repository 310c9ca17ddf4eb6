// The diary as one self-contained page: a history chart (inline SVG, one
// panel per mode, cli/report_chart.h) and a summary, with no script and
// nothing fetched. Built in one streaming pass (cli/report_stats.h), so its
// memory and its size stay bounded however long the diary is.
#pragma once

#include <string>

#include "cli/report_stats.h"

namespace cli {

// The page of a diary read whole (ReportStats::ReadAll).
std::string ReportPage(const ReportStats& stats);

} // namespace cli
