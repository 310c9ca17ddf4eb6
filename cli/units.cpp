#include "cli/units.h"

namespace cli {

const DoseUnit* FindDoseUnit(const std::string& rate) {
  for (const DoseUnit& u : kDoseUnits)
    if (rate == u.rate) return &u;
  return nullptr;
}

std::string DoseUnitNames() {
  std::string s;
  for (const DoseUnit& u : kDoseUnits) s += (s.empty() ? "" : ", ") + std::string(u.rate);
  return s;
}

} // namespace cli
