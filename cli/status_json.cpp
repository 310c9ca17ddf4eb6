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
  char buf[400];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

nlohmann::json StatusJson(const InstrumentStatus& st, const std::string& pcTime) {
  using nlohmann::json;
  const ReadingSourceRow src = ReadingSource(st);
  const WindowReading shown = ShowReading(st);
  json j;
  j["time"] = pcTime;
  j["mode"] = ModeJson(st.mode);
  j["value"] = src.valid ? json(src.value) : json(nullptr);
  j["unit"] = src.valid ? json(ModeUnit(st.mode)) : json(nullptr);
  j["threshold"] = src.valid ? json(src.threshold) : json(nullptr);
  j["alarm"] = shown.alarm;
  j["statError"] = st.statError;
  j["dose"] = st.dose;
  j["measureTime"] = st.measureTime;
  // NaN counts as on, as the window's check box has it.
  j["background"] = {{"on", !(st.background == 0)}, {"sample", st.backgroundSample}};
  j["language"] = st.language == 0 ? "ru" : "en";
  j["clock"] = InstrumentClockText(st, 'T');
  const char* period = DiaryPeriodName(st.deviceDiaryPeriod);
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
  j["display"] = {{"text", shown.valueText},
                  {"unit", shown.unitText},
                  {"info", shown.infoText},
                  {"bar", shown.bar}};
  return j;
}

std::string StatusJsonText(const InstrumentStatus& st, const std::string& pcTime) {
  return StatusJson(st, pcTime).dump();
}

std::string CsvRow(const InstrumentStatus& st, const std::string& pcTime) {
  const ReadingSourceRow src = ReadingSource(st);
  const WindowReading shown = ShowReading(st);
  std::string mode = src.valid ? ModeName(st.mode) : std::to_string(st.mode);
  std::string row = pcTime + "," + mode + ",";
  row += src.valid ? PlainDecimal(src.value) : "";
  row += ",";
  row += ModeUnit(st.mode);
  row += ",";
  row += src.valid ? PlainDecimal(src.threshold) : "";
  row += shown.alarm ? ",1," : ",0,";
  row +=
      PlainDecimal(st.statError) + "," + PlainDecimal(st.dose) + "," + PlainDecimal(st.measureTime);
  return row;
}

} // namespace cli
