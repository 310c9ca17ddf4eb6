/*
 * Renders one alert in the forms the sinks carry. The forms build on each other: the text begins
 * with the subject, the JSON object holds the text, and the environment holds both, so a change to
 * the subject shows in all of them. Readings come out of the status object through Field, which
 * gives an empty string for what is not there, so an alert with no status yet still gets its
 * words.
 */
#include "cli/alert_message.h"

#include "cli/message_text.h"
#include "cli/status_json.h"
#include "link/mode.h"
#include "platform/strformat.h"

namespace cli {
namespace {

// Strings come without JSON quotes, booleans as 1 or 0, and floats through PlainDecimal. The rest
// is dumped as JSON, so an integer 17 gives "17".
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

// The reason as words; the reason's own name stays in "reason" and DOSEDESK_REASON.
std::string Reason(const std::string& reason, int language) {
  if (reason == "alarm") return TextIn<CliText::AlertReasonAlarm>(language);
  if (reason == "mean") return TextIn<CliText::AlertReasonMean>(language);
  if (reason == "alarm+mean") return TextIn<CliText::AlertReasonBoth>(language);
  // A reason not listed above, the empty one included, passes through unchanged.
  return reason;
}

// The mode as the instrument names it; in English the name scripts know.
std::string ModeWords(const std::string& name, int language) {
  if (language == 1) return name;
  for (const ModeInfo& mode : kModes)
    if (name == mode.name) return UiTextUtf8(mode.title, language);
  // A mode not in the table keeps its own name rather than vanishing from the text.
  return name;
}

std::string What(const AlertMessage& m) {
  const int l = m.language;
  switch (m.event.kind) {
    case AlertKind::Start: return TextIn<CliText::AlertStart>(l, Reason(m.event.reason, l));
    case AlertKind::Reminder: return TextIn<CliText::AlertStillOn>(l, Reason(m.event.reason, l));
    case AlertKind::End: return TextIn<CliText::AlertEnd>(l, Reason(m.event.reason, l));
    case AlertKind::Lost: return TextIn<CliText::AlertLost>(l);
    case AlertKind::Back: return TextIn<CliText::AlertBack>(l);
    case AlertKind::Test: return TextIn<CliText::AlertTest>(l);
  }
  // Reached only by a value outside the cases above. With no default label the compiler can warn
  // when a new kind has no case.
  return "?";
}

} // namespace

nlohmann::json AlertJson(const AlertMessage& m) {
  // Works on a copy, so the message keeps its status as it was. Anything but an object gives way
  // to an empty one, as keys cannot be set on, say, an array.
  nlohmann::json j = m.status.is_object() ? m.status : nlohmann::json::object();
  j["event"] = AlertKindName(m.event.kind);
  j["reason"] = m.event.reason;
  j["eventTime"] = m.time;
  // Written only when there is a mean, so the field's default of 0 does not go out as a
  // measurement.
  if (m.event.hasMean) j["mean"] = m.event.mean;
  j["message"] = AlertText(m);
  return j;
}

std::string AlertSubject(const AlertMessage& m) {
  const std::string serial = Serial(m.status);
  // Serial 20417 gives "dosedesk 20417: ...", no serial gives "dosedesk: ...".
  return "dosedesk" + (serial.empty() ? std::string() : " " + serial) + ": " + What(m);
}

std::string AlertText(const AlertMessage& m) {
  const int l = m.language;
  std::string s = AlertSubject(m);
  const std::string value = Field(m.status, "value");
  // Without a value the threshold, mean and alarm parts are left out too, since they only qualify
  // the reading.
  if (!value.empty()) {
    const std::string unit = Field(m.status, "unit");
    s += ": " + ModeWords(Field(m.status, "mode"), l) + " " + value + " " + unit;
    const std::string threshold = Field(m.status, "threshold");
    if (!threshold.empty()) s += TextIn<CliText::AlertThresholdPart>(l, threshold);
    if (m.event.hasMean) s += TextIn<CliText::AlertMeanPart>(l, PlainDecimal(m.event.mean));
    // Field turns a JSON true into "1", hence the comparison with a string.
    if (Field(m.status, "alarm") == "1") s += TextIn<CliText::AlertAlarmOnPart>(l);
  }
  // The status is that of the last fresh block, so its time tells how old the last reading is.
  if (m.event.kind == AlertKind::Lost && m.status.is_object())
    s += TextIn<CliText::AlertLastReadingPart>(l, Field(m.status, "time"));
  s += TextIn<CliText::AlertAtPart>(l, m.time);
  return s;
}

std::vector<std::pair<std::string, std::string> > AlertEnvironment(const AlertMessage& m) {
  const nlohmann::json& st = m.status;
  // The same names are listed for every alert, so a script tests for an empty value, not for a
  // missing variable.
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
