// The dose-rate and dose units a reading can be shown in. The instrument
// measures in uSv/h and uSv; 1 Sv = 100 rem, and for its gamma readings
// 1 R is taken as 1 rem, so 1 uSv/h = 100 uR/h.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

struct DoseUnit {
  const char* rate; // "uSv/h"
  const char* rateKey; // "usv_h", for CSV and JSON keys
  const char* dose; // "uSv"
  const char* doseKey; // "usv"
  double perMicrosievert; // how many of them one uSv (or uSv/h) is
  // The same as a power of ten: a diary's decimal cell converts by moving
  // its point, exactly and without a round trip through a double.
  int tenPower;
};

inline constexpr DoseUnit kDoseUnits[] = {
    {"uSv/h", "usv_h", "uSv", "usv", 1.0, 0},    {"nSv/h", "nsv_h", "nSv", "nsv", 1000.0, 3},
    {"mSv/h", "msv_h", "mSv", "msv", 0.001, -3}, {"uR/h", "ur_h", "uR", "ur", 100.0, 2},
    {"mrem/h", "mrem_h", "mrem", "mrem", 0.1, -1},
};

constexpr bool PowersAgree() {
  for (const DoseUnit& u : kDoseUnits) {
    double p = 1; // exact: a whole power of ten
    for (int i = 0; i < u.tenPower || i < -u.tenPower; ++i) p *= 10;
    if ((u.tenPower >= 0 ? p : 1 / p) != u.perMicrosievert) return false;
  }
  return true;
}
static_assert(PowersAgree(), "each unit's factor is its power of ten");

// Twelve significant digits, more than the instrument or a diary cell
// holds: a converted value or a mean reads 0.2, not 0.19999999999999998.
double Tidy(double v);
// A value in uSv/h (or uSv) in the unit u, tidied.
inline double InUnit(double micro, const DoseUnit& u) { return Tidy(micro * u.perMicrosievert); }

// A plain decimal ("-12.50": digits, an optional sign and fraction, as
// IsPlainNumber of the diary export takes them) times 10^by, written at out
// as a plain decimal: the point moved, leading zeros dropped, the digits
// after it kept ("0.120" mSv is "120" uSv, "12.0" mrem). out has room for
// number.size() + |by| + 2 characters. Gives the end of what it wrote.
char* ShiftDecimal(std::string_view number, int by, char* out);

// A reading in a unit chosen by the user, as the station's page shows it:
// no ranging to another unit, the window's digits from 1 up (1.23, 12.3,
// 123), and below 1 two significant digits but at least two decimals
// (0.15, 0.00015), three and three for the detection block, as the window
// shows its readings below 1. A negative or NaN reading shows as 0.
std::string ReadingTextInUnit(double v, bool detectionBlock);

// The unit by its rate's name ("uSv/h"); nullptr for none of them.
const DoseUnit* FindDoseUnit(const std::string& rate);
// The names, for --help and the option's check.
std::string DoseUnitNames();
std::vector<std::string> DoseUnitList();

} // namespace cli
