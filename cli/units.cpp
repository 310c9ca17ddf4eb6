#include "cli/units.h"

#include <cmath>

namespace cli {

const DoseUnit* FindDoseUnit(const std::string& rate) {
  for (const DoseUnit& u : kDoseUnits)
    if (rate == u.rate) return &u;
  return nullptr;
}

double Tidy(double v) {
  if (v == 0 || !std::isfinite(v)) return v;
  const int digits = 12 - static_cast<int>(std::ceil(std::log10(std::fabs(v))));
  const double p = std::pow(10.0, digits);
  const double t = std::round(v * p) / p;
  return std::isfinite(t) ? t : v;
}

std::vector<std::string> DoseUnitList() {
  std::vector<std::string> names;
  for (const DoseUnit& u : kDoseUnits) names.push_back(u.rate);
  return names;
}

std::string DoseUnitNames() {
  std::string s;
  for (const DoseUnit& u : kDoseUnits) s += (s.empty() ? "" : ", ") + std::string(u.rate);
  return s;
}

} // namespace cli
