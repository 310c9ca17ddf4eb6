/*
 * Turns one status block into a JSON object or a CSV row. Both take the reading from ReadingSource
 * and the alarm from ShowReading, then pass the numbers through Convert, so the two forms agree on
 * value, threshold and dose for the same unit. Without a unit the instrument's numbers go out
 * unchanged. A reading that is not valid leaves its value and threshold null in JSON and empty in
 * CSV, while the dose is still written.
 */
#include "cli/status_json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "cli/reading.h"
#include "display/evaluate.h"
#include "link/mode.h"
#include "platform/strformat.h"
#include "text/texts.h"
#include "text/title.h"

namespace cli {
namespace {

constexpr const char* kPeriodNames[4] = {"off", "1min", "5min", "30min"};

// A code the mode table lacks is written as the number itself, so a consumer can still tell which
// code came in.
nlohmann::json ModeJson(int mode) {
  if (const ModeInfo* m = FindMode(mode)) return m->name;
  return mode;
}

} // namespace

const char* ModeName(int mode) {
  const ModeInfo* m = FindMode(mode);
  return m ? m->name : "";
}

int ModeFromName(const std::string& name) {
  for (const ModeInfo& m : kModes)
    if (name == m.name) return ModeCode(m.mode);
  return -1;
}

std::vector<std::string> ModeNames() {
  std::vector<std::string> names;
  for (const ModeInfo& m : kModes) names.emplace_back(m.name);
  return names;
}

const char* ModeUnit(int mode) {
  const ModeInfo* m = FindMode(mode);
  return m ? m->unit : "";
}

std::string InstrumentClockText(const InstrumentStatus& st, char between) {
  // The year field comes from the instrument: any int32, so the sum is wide.
  return StrFormat("%04lld-%02d-%02d%c%02d:%02d:%02d", 2000LL + st.clockYear, st.clockMonth,
                   st.clockDay, between, st.clockHour, st.clockMinute, st.clockSecond);
}

const char* DiaryPeriodName(int period) {
  return period >= 0 && period <= 3 ? kPeriodNames[period] : "";
}

std::string PlainDecimal(double v) {
  if (!std::isfinite(v)) return "0"; // the parser never stores one; keep the column a number
  // Fixed notation of a double can run past 300 characters, as with 1e308 or 1e-308, hence the
  // large buffer. Without a precision to_chars gives the shortest digits that read back the same,
  // so 1e-7 becomes 0.0000001.
  char buf[400];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

namespace {

// The reading, its threshold and the dose in the unit asked for: gamma in
// its rate, Dose and the dose in its dose unit; other modes as they are.
struct Converted {
  double value, threshold, dose;
  const char* unit;
};
// The dose is converted in every mode, because it accompanies each reading. Value and threshold
// change only for Gamma and Dose, and their unit name changes with them, so a number never carries
// the wrong label.
Converted Convert(const InstrumentStatus& st, const ReadingSourceRow& src, const DoseUnit* u) {
  Converted c{src.value, src.threshold, st.dose, ModeUnit(st.mode)};
  if (!u) return c;
  c.dose = InUnit(st.dose, *u);
  if (IsMode(st.mode, Mode::Gamma) || IsMode(st.mode, Mode::Dose)) {
    c.value = InUnit(src.value, *u);
    c.threshold = InUnit(src.threshold, *u);
    c.unit = IsMode(st.mode, Mode::Gamma) ? u->rate : u->dose;
  }
  return c;
}

} // namespace

nlohmann::json StatusJson(const InstrumentStatus& st, const std::string& pcTime,
                          const DoseUnit* unit) {
  using nlohmann::json;
  const ReadingSourceRow src = ReadingSource(st);
  const WindowReading shown = ShowReading(st);
  const Converted c = Convert(st, src, unit);
  json j;
  j["time"] = pcTime;
  j["mode"] = ModeJson(st.mode);
  j["value"] = src.valid ? json(c.value) : json(nullptr);
  j["unit"] = src.valid ? json(c.unit) : json(nullptr);
  j["threshold"] = src.valid ? json(c.threshold) : json(nullptr);
  j["alarm"] = shown.alarm;
  j["statError"] = st.statError;
  j["dose"] = c.dose;
  // Present only when a unit was asked for; without it the dose is in the instrument's own unit.
  if (unit) j["doseUnit"] = unit->dose;
  j["measureTime"] = st.measureTime;
  // NaN counts as on, as the window's check box has it.
  j["background"] = {{"on", !(st.background == 0)}, {"sample", st.backgroundSample}};
  j["language"] = st.language == 0 ? "ru" : "en";
  j["clock"] = InstrumentClockText(st, 'T');
  const char* period = DiaryPeriodName(st.deviceDiaryPeriod);
  // DiaryPeriodName gives an empty text outside 0..3; its first character is then the terminator,
  // and the raw number is written instead.
  j["deviceDiary"] = {{"period", *period ? json(period) : json(st.deviceDiaryPeriod)},
                      {"count", st.deviceDiaryCount}};
  const DeviceIdentity id = IdentityOf(st);
  j["device"] = {
      {"type", st.deviceType},
      {"model", HasModelName(st.deviceType) ? json(DeviceModelNameUtf8(st.deviceType, st.language))
                                            : json(nullptr)},
      {"serial", st.serialNumber},
      {"made", DeviceMadeText(id)},
      {"firmware", DeviceFirmwareUtf8(id)},
      {"title", DeviceTitleUtf8(id)},
  };
  // These stay the window's own texts even when a unit is given, so they can differ from "value"
  // and "unit" above.
  j["display"] = {{"text", shown.valueText},
                  {"unit", shown.unitText},
                  {"info", shown.infoText},
                  {"bar", shown.bar}};
  return j;
}

std::string StatusJsonText(const InstrumentStatus& st, const std::string& pcTime,
                           const DoseUnit* unit) {
  return StatusJson(st, pcTime, unit).dump();
}

std::string CsvHeader(const DoseUnit* unit) {
  if (!unit) return kCsvHeader;
  // Only the dose column's name depends on the unit. The order must match the one in which CsvRow
  // appends its fields.
  return std::string("time,mode,value,unit,threshold,alarm,stat_error,dose_") + unit->doseKey +
         ",measure_time_s";
}

std::string CsvRow(const InstrumentStatus& st, const std::string& pcTime, const DoseUnit* unit) {
  const ReadingSourceRow src = ReadingSource(st);
  const WindowReading shown = ShowReading(st);
  const Converted c = Convert(st, src, unit);
  // Without a valid reading the mode column holds the numeric code instead of a name.
  std::string mode = src.valid ? ModeName(st.mode) : std::to_string(st.mode);
  std::string row = pcTime + "," + mode + ",";
  row += src.valid ? PlainDecimal(c.value) : "";
  row += ",";
  // ModeUnit gives an empty text, not a null pointer, for an unknown code, so appending it is
  // defined.
  row += c.unit;
  row += ",";
  row += src.valid ? PlainDecimal(c.threshold) : "";
  // The literal carries the comma that closes the threshold and the one before stat_error.
  row += shown.alarm ? ",1," : ",0,";
  row +=
      PlainDecimal(st.statError) + "," + PlainDecimal(c.dose) + "," + PlainDecimal(st.measureTime);
  return row;
}

} // namespace cli
