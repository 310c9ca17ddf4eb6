// The dose-rate and dose units a reading can be shown in. The instrument
// measures in uSv/h and uSv; 1 Sv = 100 rem, and for its gamma readings
// 1 R is taken as 1 rem, so 1 uSv/h = 100 uR/h.
#pragma once
#include <string>
#include <vector>

namespace cli {

struct DoseUnit {
  const char* rate; // "uSv/h"
  const char* rateKey; // "usv_h", for CSV and JSON keys
  const char* dose; // "uSv"
  const char* doseKey; // "usv"
  double perMicrosievert; // how many of them one uSv (or uSv/h) is
};

inline constexpr DoseUnit kDoseUnits[] = {
    {"uSv/h", "usv_h", "uSv", "usv", 1.0},     {"nSv/h", "nsv_h", "nSv", "nsv", 1000.0},
    {"mSv/h", "msv_h", "mSv", "msv", 0.001},   {"uR/h", "ur_h", "uR", "ur", 100.0},
    {"mrem/h", "mrem_h", "mrem", "mrem", 0.1},
};

// Twelve significant digits, more than the instrument or a diary cell
// holds: a converted value or a mean reads 0.2, not 0.19999999999999998.
double Tidy(double v);
// A value in uSv/h (or uSv) in the unit u, tidied.
inline double InUnit(double micro, const DoseUnit& u) { return Tidy(micro * u.perMicrosievert); }

// The unit by its rate's name ("uSv/h"); nullptr for none of them.
const DoseUnit* FindDoseUnit(const std::string& rate);
// The names, for --help and the option's check.
std::string DoseUnitNames();
std::vector<std::string> DoseUnitList();

} // namespace cli
