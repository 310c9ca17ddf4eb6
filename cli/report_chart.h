// One chart panel of the report per mode: an inline SVG of the mode's
// records over time, with the alarm periods shaded and the changes of device
// title marked. Every coordinate is finite and inside the panel.
#pragma once
#include <string>

#include "cli/report_stats.h"

namespace cli {

// The colours the panel and the page's legend share.
inline constexpr const char* kAlarmRed = "#FF0000"; // the diary's own alarm colour
inline constexpr const char* kLineBlue = "#1f5fbf";
inline constexpr const char* kTitleMarkColour = "#7a3fa0";

// The mode's name and unit as the report shows them.
std::string ModeTitle(int mode);
const char* ModeUnitShown(int mode);

std::string ChartPanel(const ReportStats& stats, int mode);

// Where v lies from lo to hi, clamped to [0, 1]; `otherwise` where that is not
// a number (hi - lo may overflow near the largest double, or be nought).
double Fraction(double v, double lo, double hi, double otherwise);

} // namespace cli
