#include "cli/alert_message.h"

#include "cli/status_json.h"
#include "platform/strformat.h"

namespace cli {
namespace {

std::string Field(const nlohmann::json& status, const char* key) {
  if (!status.is_object() || !status.contains(key)) return "";
  const nlohmann::json& v = status[key];
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  if (v.is_number_float()) return PlainDecimal(v.get<double>());
  return v.dump();
}

std::string Serial(const nlohmann::json& status) {
  if (!status.is_object() || !status.contains("device")) return "";
  return Field(status["device"], "serial");
}

std::string What(const AlertMessage& m) {
  switch (m.event.kind) {
    case AlertKind::Start: return "alert start (" + m.event.reason + ")";
    case AlertKind::Reminder: return "alert still on (" + m.event.reason + ")";
    case AlertKind::End: return "alert end (" + m.event.reason + ")";
    case AlertKind::Lost: return "instrument lost: no new reading";
    case AlertKind::Back: return "instrument back";
    case AlertKind::Test: return "test message";
  }
  return "?";
}

} // namespace

nlohmann::json AlertJson(const AlertMessage& m) {
  nlohmann::json j = m.status.is_object() ? m.status : nlohmann::json::object();
  j["event"] = AlertKindName(m.event.kind);
  j["reason"] = m.event.reason;
  j["eventTime"] = m.time;
  if (m.event.hasMean) j["mean"] = m.event.mean;
  j["message"] = AlertText(m);
  return j;
}

std::string AlertSubject(const AlertMessage& m) {
  const std::string serial = Serial(m.status);
  return "dosedesk" + (serial.empty() ? std::string() : " " + serial) + ": " + What(m);
}

std::string AlertText(const AlertMessage& m) {
  std::string s = AlertSubject(m);
  const std::string mode = Field(m.status, "mode"), value = Field(m.status, "value");
  if (!value.empty()) {
    const std::string unit = Field(m.status, "unit");
    s += ": " + mode + " " + value + " " + unit;
    const std::string threshold = Field(m.status, "threshold");
    if (!threshold.empty()) s += ", threshold " + threshold;
    if (m.event.hasMean) s += ", mean " + PlainDecimal(m.event.mean);
    if (Field(m.status, "alarm") == "1") s += ", alarm on";
  }
  if (m.event.kind == AlertKind::Lost && m.status.is_object())
    s += " (last reading " + Field(m.status, "time") + ")";
  s += " at " + m.time;
  return s;
}

std::vector<std::pair<std::string, std::string> > AlertEnvironment(const AlertMessage& m) {
  const nlohmann::json& st = m.status;
  return {
      {"DOSEDESK_EVENT", AlertKindName(m.event.kind)},
      {"DOSEDESK_REASON", m.event.reason},
      {"DOSEDESK_TIME", m.time},
      {"DOSEDESK_VALUE", Field(st, "value")},
      {"DOSEDESK_UNIT", Field(st, "unit")},
      {"DOSEDESK_MODE", Field(st, "mode")},
      {"DOSEDESK_SERIAL", Serial(st)},
      {"DOSEDESK_THRESHOLD", Field(st, "threshold")},
      {"DOSEDESK_ALARM", Field(st, "alarm")},
      {"DOSEDESK_DOSE", Field(st, "dose")},
      {"DOSEDESK_MEAN", m.event.hasMean ? PlainDecimal(m.event.mean) : ""},
      {"DOSEDESK_MESSAGE", AlertText(m)},
      {"DOSEDESK_JSON", AlertJson(m).dump()},
  };
}

} // namespace cli
