// Checks of option values: words from a fixed list (a mode, on/off, a
// language), which CLI11 maps to their values while it parses, in any case
// ("Gamma"), and decimal numbers.
#pragma once
#include <CLI/CLI.hpp>

#include <map>
#include <regex>
#include <string>

#include "link/mode.h"

namespace cli {

// CLI11's CheckedTransformer, which would also take the values' own
// spellings ("1" for gamma) and name them all in its message: here only the
// words are taken, and a wrong one gets `plain` as its message.
template <typename T>
CLI::Validator Words(const std::map<std::string, T>& words, const std::string& plain) {
  const CLI::CheckedTransformer map(words, CLI::ignore_case);
  return CLI::Validator(
      [map, words, plain](std::string& s) {
        return words.count(CLI::detail::to_lower(s)) ? map(s) : plain;
      },
      "");
}

// A decimal number as the instrument's fields take it (what FieldToReal
// reads whole): "inf", "nan", hex and words are not.
inline bool IsDecimal(const std::string& s) {
  static const std::regex kNumber(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$)");
  return std::regex_match(s, kNumber);
}

// The modes by their names in the mode table.
inline std::map<std::string, int> ModeWords() {
  std::map<std::string, int> out;
  for (const ModeInfo& m : kModes) out[m.name] = ModeCode(m.mode);
  return out;
}

} // namespace cli
