// The status in its machine forms: the JSON object of `status --json` (one
// line of `watch --format jsonl`, and what other outputs publish) and the
// CSV row of `watch`.
#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "cli/units.h"
#include "link/status.h"

namespace cli {

// The mode table's name and unit for scripts of a mode code; "" for a code
// it has no row for.
const char* ModeName(int mode);
// -1 when name is none of the table's names.
int ModeFromName(const std::string& name);
// Every name, in the table's order.
std::vector<std::string> ModeNames();
const char* ModeUnit(int mode);
// The instrument's clock, "2025-06-07T13:14:15" (`between` 'T') or with a space.
std::string InstrumentClockText(const InstrumentStatus& st, char between);
// "off", "1min", "5min", "30min"; "" outside 0..3.
const char* DiaryPeriodName(int period);

// pcTime: when the block was read (PcTimeNow()). unit: the gamma reading
// and its threshold in this unit, the dose (and a Dose reading) in its dose
// unit, named by "unit" and "doseUnit"; nullptr: the instrument's own.
nlohmann::json StatusJson(const InstrumentStatus& st, const std::string& pcTime,
                          const DoseUnit* unit = nullptr);
// The same object as one line of text, for the callers that only print it.
std::string StatusJsonText(const InstrumentStatus& st, const std::string& pcTime,
                           const DoseUnit* unit = nullptr);

inline constexpr const char* kCsvHeader =
    "time,mode,value,unit,threshold,alarm,stat_error,dose_usv,measure_time_s";
// The header with the dose column named by its unit (dose_mrem).
std::string CsvHeader(const DoseUnit* unit);
std::string CsvRow(const InstrumentStatus& st, const std::string& pcTime,
                   const DoseUnit* unit = nullptr); // no line end

// A number as a plain decimal (no exponent), as short as round-trips.
std::string PlainDecimal(double v);

} // namespace cli
