/*
 * Looks up and lists the dose units by their rate names, and holds the number helpers for showing
 * values in them. Tidy rounds as a double, ShiftDecimal moves the point in the text itself and so
 * adds no rounding, and ReadingTextInUnit picks decimals by the size of the value.
 */
#include "cli/units.h"

#include <algorithm>
#include <cmath>

#include "platform/strformat.h"

namespace cli {

const DoseUnit* FindDoseUnit(const std::string& rate) {
  for (const DoseUnit& u : kDoseUnits)
    if (rate == u.rate) return &u;
  return nullptr;
}

double Tidy(double v) {
  if (v == 0 || !std::isfinite(v)) return v;
  // Keeps about 12 significant digits: 123.4 gives 12 - 3 = 9 decimals.
  const int digits = 12 - static_cast<int>(std::ceil(std::log10(std::fabs(v))));
  const double p = std::pow(10.0, digits);
  const double t = std::round(v * p) / p;
  // For a tiny v the power overflows to infinity and t becomes NaN; v is then returned as it came.
  return std::isfinite(t) ? t : v;
}

// Writes no terminator and returns the end; the caller provides room for the added zeros.
char* ShiftDecimal(std::string_view number, int by, char* out) {
  if (!number.empty() && number[0] == '-') {
    *out++ = '-';
    number.remove_prefix(1);
  }
  const std::size_t dot = number.find('.');
  const std::string_view whole = number.substr(0, dot);
  const std::string_view frac =
      dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
  const auto digit = [&](std::size_t i) { return i < whole.size() ? whole[i] : frac[i - whole.size()]; };
  const std::size_t count = whole.size() + frac.size();
  const long long point = static_cast<long long>(whole.size()) + by; // digits before the new point
  // "12.5" shifted by -3 has point -1: "0.", one zero, then "125" gives 0.0125.
  if (point <= 0) {
    *out++ = '0';
    *out++ = '.';
    for (long long i = point; i < 0; ++i) *out++ = '0';
    for (std::size_t i = 0; i < count; ++i) *out++ = digit(i);
    return out;
  }
  const std::size_t before = static_cast<std::size_t>(point);
  std::size_t i = 0;
  // Leading zeros go, but the last digit before the point stays.
  while (i + 1 < before && (i >= count || digit(i) == '0')) ++i;
  for (; i < before; ++i) *out++ = i < count ? digit(i) : '0';
  if (before < count) {
    *out++ = '.';
    for (; i < count; ++i) *out++ = digit(i);
  }
  return out;
}

std::string ReadingTextInUnit(double v, bool detectionBlock) {
  // Written as a negation so that NaN becomes 0 too.
  if (!(v > 0)) v = 0;
  int decimals = 0;
  if (v < 1) {
    const int least = detectionBlock ? 3 : 2;
    decimals = least;
    if (v > 0) {
      // 0.0042 has two zeros after the point, so with least 2 it gets 4 decimals.
      const int leadingZeros = static_cast<int>(std::ceil(-std::log10(v))) - 1;
      decimals = std::max(least, std::min(12, leadingZeros + least));
    }
  } else if (v < 10) {
    decimals = 2;
  } else if (v < 100) {
    decimals = 1;
  }
  std::string s = StrFormat("%.*f", decimals, v);
  // Beyond any instrument's range, as the window writes such a reading.
  if (s.size() > 31) s = StrFormat("%.3e", v);
  return s;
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
