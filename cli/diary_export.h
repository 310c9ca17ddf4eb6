// The diary's records as CSV or JSON lines, one text per record.
#pragma once
#include <string>
#include <string_view>

#include "cli/units.h"
#include "diary/reader.h"

namespace cli {

inline constexpr const char* kExportHeader =
    "number,time,dose_msv,exposure_min,mode,value,stat_error,alarm,device";
// With a unit: the dose column named by its dose unit, and a unit column
// after the value, whose unit differs from mode to mode.
std::string ExportHeader(const DoseUnit* unit);

// A number as the diary writes them (printf's "%d" and "%0.Nf"): digits with
// an optional sign and fraction, no leading zeros. Anything else ("nan",
// "inf", a cell that a foreign hand filled in, an integer part too long for
// a double) is no number.
bool IsPlainNumber(std::string_view s);

// A text cell for a spreadsheet: in double quotes with its quotes doubled
// (RFC 4180), and a text that a spreadsheet would take for a formula (its
// first character = + - @, a tab or a CR) behind a "'".
std::string CsvText(std::string_view text);

enum class ExportFormat { Csv, Jsonl };

class ExportRows {
 public:
  // unit: the gamma values in its rate and the dose column in its dose unit,
  // each row naming its value's unit; nullptr: the diary's cells as they are.
  explicit ExportRows(ExportFormat format, const DoseUnit* unit = nullptr);
  // What comes before the first row (the CSV header line).
  void Begin(std::string* out) const;
  // One record and the device title above it (DiaryReader::device()).
  void Row(const DiaryRecord& r, const std::string& device, std::string* out);

 private:
  bool csv_;
  const DoseUnit* unit_;
  std::string doseKey_; // with a unit: the JSON key of the dose, from the quote before it
  int titleSeen_ = -2;
  std::string device_; // the current title as a CSV cell or a JSON string
};

} // namespace cli
