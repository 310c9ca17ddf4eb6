/*
 * Builds one table of entity rows and derives from it what Home Assistant and the instrument
 * exchange. HaEntities makes the rows for a device type, and DiscoveryMessages turns them into
 * configuration payloads. HaControlState and HaParseCommand take one row and convert between
 * payload text and the instrument, one for each direction. A row's key goes into its topics and
 * unique id, and its fields hold the options a command is checked against, so what is announced
 * and what is accepted agree.
 */
#include "cli/ha_entities.h"

#include <cmath>
#include <string>

#include "cli/message_text.h"
#include "cli/status_json.h"
#include "cli/words.h"
#include "link/commands.h"
#include "link/mode.h"
#include "platform/strformat.h"

namespace cli {
namespace {

using nlohmann::json;

// The switch's and the button's payloads are Home Assistant's defaults.
constexpr const char* kOn = "ON";
constexpr const char* kOff = "OFF";
constexpr const char* kPress = "PRESS";

// Blank or empty input gives "", decided before the subtraction below would work with npos. In "
// ON\n" the first kept character is at 1 and the last at 2, so 2 characters are taken.
std::string Trimmed(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// Changes ASCII letters only, whatever the locale; the bytes of UTF-8 sequences pass unchanged.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Takes the first rows of kModes, so the modes a device lacks have to stand at the table's end.
std::vector<std::string> OfferedModeNames(int32_t deviceType) {
  std::vector<std::string> names;
  for (int i = 0; i < ModesOffered(deviceType); ++i) names.emplace_back(kModes[i].name);
  return names;
}

std::string Listed(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : ", ") + w;
  return s;
}

// The value a threshold's number shows: what the instrument reports, at the
// command's precision.
std::string ThresholdText(double v) {
  // Rounding to the command's step drops stray binary digits: with two decimals, 0.299999 times
  // 100 rounds to 30 and becomes 0.3.
  const double scale = std::pow(10.0, kThresholdDecimals);
  return PlainDecimal(std::round(v * scale) / scale);
}

} // namespace

// Fills in rows for all modes and drops thresholds only at the end. A read-only row keeps the
// default control None, which is how the other functions tell it from a control.
std::vector<HaEntity> HaEntities(int32_t deviceType) {
  using C = HaControl;
  std::vector<HaEntity> rows;
  // clang-format off
  // One sensor per mode's reading with the mode's fixed unit, read from the
  // state only while that mode is on: another mode's value is in another unit.
  for (const ModeInfo& m : kModes)
    rows.push_back({"sensor", std::string(m.name) + "_reading", m.readingName,
                    {{"unit_of_measurement", m.unit}, {"state_class", "measurement"},
                     {"value_template", std::string("{% if value_json.mode == '") + m.name +
                      "' %}{{ value_json.value }}{% else %}{{ None }}{% endif %}"}}});
  rows.push_back({"sensor", "dose", "Dose",
                  {{"unit_of_measurement", "uSv"}, {"state_class", "total_increasing"},
                   {"value_template", "{{ value_json.dose }}"}}});
  rows.push_back({"sensor", "stat_error", "Statistical error",
                  {{"unit_of_measurement", "%"},
                   {"value_template", "{{ value_json.statError }}"}}});
  rows.push_back({"sensor", "measure_time", "Measurement time",
                  {{"unit_of_measurement", "s"}, {"device_class", "duration"},
                   {"value_template", "{{ value_json.measureTime }}"}}});
  rows.push_back({"binary_sensor", "alarm", "Alarm",
                  {{"device_class", "safety"},
                   {"value_template", "{{ 'ON' if value_json.alarm else 'OFF' }}"},
                   {"payload_on", "ON"}, {"payload_off", "OFF"}}});
  // The controls: each mode's threshold in the mode's unit, from 0 (what
  // the clamp makes of a negative one) to the clamp's top, in the command's
  // steps.
  for (const ModeInfo& m : kModes)
    rows.push_back({"number", std::string(m.name) + "_threshold",
                    std::string(m.readingName) + " threshold",
                    {{"unit_of_measurement", m.unit}, {"min", 0}, {"max", m.thresholdMax},
                     {"step", std::pow(10.0, -kThresholdDecimals)}, {"mode", "box"},
                     {"entity_category", "config"}},
                    C::Threshold, ModeCode(m.mode)});
  rows.push_back({"select", "mode", "Mode", {{"options", OfferedModeNames(deviceType)}}, C::Mode});
  rows.push_back({"switch", "background", "Background subtraction",
                  {{"payload_on", kOn}, {"payload_off", kOff}, {"entity_category", "config"}},
                  C::Background});
  rows.push_back({"select", "language", "Language",
                  {{"options", {"en", "ru"}}, {"entity_category", "config"}}, C::Language});
  rows.push_back({"button", "clear_dose", "Clear dose", {{"payload_press", kPress}}, C::ClearDose});
  // clang-format on
  // A mode the device does not offer has no threshold to set either.
  std::vector<HaEntity> out;
  // Compares a mode's code with a count, which works while the codes run from 0 in the order of
  // kModes. Only thresholds are dropped; the reading sensors stay for every mode.
  for (const HaEntity& e : rows)
    if (e.control != HaControl::Threshold || e.mode < ModesOffered(deviceType)) out.push_back(e);
  return out;
}

std::string HaCommandTopic(const std::string& prefix, const HaEntity& e) {
  return prefix + "/" + e.key + "/set";
}

// Read-only entities share one state topic, and each picks its value from the JSON there with its
// template. The empty string for the button makes DiscoveryMessages leave state_topic out.
std::string HaStateTopic(const std::string& prefix, const HaEntity& e) {
  if (e.control == HaControl::None) return prefix + "/state";
  if (e.control == HaControl::ClearDose) return "";
  return prefix + "/" + e.key + "/state";
}

std::vector<std::pair<std::string, std::string>> DiscoveryMessages(const json& state,
                                                                   const std::string& prefix,
                                                                   bool control) {
  // state must hold "device", and that must hold "model", even if null: operator[] on a const json
  // cannot add a missing key. The value() calls below supply a default instead.
  const json& dev = state["device"];
  const std::string serial = std::to_string(dev.value("serial", 0LL));
  const std::string node = "dosedesk_" + serial;
  const std::string model = dev["model"].is_string()
                                ? dev["model"].get<std::string>()
                                : "type " + std::to_string(dev.value("type", 0));
  // The same block goes into each configuration, so Home Assistant groups the entities under one
  // device by the shared identifier.
  const json device = {{"identifiers", json::array({node})},
                       {"name", "dosedesk " + model + " " + serial},
                       {"model", model},
                       {"serial_number", serial},
                       {"sw_version", dev.value("firmware", std::string())}};
  std::vector<std::pair<std::string, std::string>> out;
  for (const HaEntity& e : HaEntities(dev.value("type", 0))) {
    const std::string topic =
        "homeassistant/" + std::string(e.component) + "/" + node + "/" + e.key + "/config";
    if (e.control != HaControl::None && !control) {
      out.push_back({topic, ""});
      continue;
    }
    json c = e.fields;
    c["name"] = e.name;
    c["unique_id"] = node + "_" + e.key;
    c["object_id"] = node + "_" + e.key;
    c["availability_topic"] = prefix + "/availability";
    c["payload_available"] = "online";
    c["payload_not_available"] = "offline";
    c["device"] = device;
    const std::string stateTopic = HaStateTopic(prefix, e);
    if (!stateTopic.empty()) c["state_topic"] = stateTopic;
    if (e.control != HaControl::None) c["command_topic"] = HaCommandTopic(prefix, e);
    out.push_back({topic, c.dump()});
  }
  return out;
}

// The words returned here have to be ones HaParseCommand accepts, since Home Assistant compares a
// select's state with its options and a switch's with its payloads.
std::string HaControlState(const HaEntity& e, const InstrumentStatus& st) {
  switch (e.control) {
    case HaControl::Threshold: {
      // m->threshold is a pointer to a member of InstrumentStatus: each mode's row names the field
      // its threshold is read from, whichever mode is on.
      const ModeInfo* m = FindMode(e.mode);
      return m ? ThresholdText(st.*m->threshold) : "";
    }
    case HaControl::Mode: return ModeName(st.mode);
    case HaControl::Background:
      return st.background == 0 ? kOff : kOn; // NaN counts as on, as the window's check box has it
    case HaControl::Language: return st.language == 0 ? "ru" : "en";
    case HaControl::ClearDose:
    case HaControl::None: break;
  }
  return "";
}

// Writes *out only when it returns true and *why only when it returns false. Blanks around the
// payload go before any test, so "on\n" works for the switch.
bool HaParseCommand(const HaEntity& e, const std::string& payload, Setting* out, std::string* why) {
  const std::string p = Trimmed(payload);
  switch (e.control) {
    case HaControl::Threshold: {
      const ModeInfo* m = FindMode(e.mode);
      // Longer than the field the command is made from, it would be cut there.
      if (!m || p.size() > kThresholdTextMax || !IsDecimal(p)) {
        *why = Text<CliText::HaNotANumber>();
        return false;
      }
      const double v = FieldToReal(p.c_str());
      // The negated comparison also refuses NaN. Both ends pass, 0 and thresholdMax itself; a
      // value beyond them is refused, not clamped, so the sender gets a reason. The setting is
      // then made from the text p, not from v.
      if (!(v >= 0) || v > static_cast<double>(m->thresholdMax)) {
        *why = Text<CliText::HaOutOfRange>(
            PlainDecimal(0), PlainDecimal(static_cast<double>(m->thresholdMax)), m->unit);
        return false;
      }
      *out = ThresholdSetting(p, e.mode);
      return true;
    }
    case HaControl::Mode:
    case HaControl::Language: {
      // One of the select's own options, in any case.
      const std::vector<std::string> options =
          e.fields.value("options", std::vector<std::string>());
      for (const std::string& o : options) {
        // Only the payload is lowered, so the options themselves have to be in lower case: "GAMMA"
        // matches "gamma".
        if (Lower(p) != o) continue;
        if (e.control == HaControl::Mode)
          *out = ModeSetting(ModeFromName(o));
        else
          *out = LanguageSetting(o == "en");
        return true;
      }
      *why = Text<CliText::HaNotOneOf>(Listed(options));
      return false;
    }
    case HaControl::Background:
      if (Lower(p) == Lower(kOn) || Lower(p) == Lower(kOff)) {
        *out = BackgroundSetting(Lower(p) == Lower(kOn));
        return true;
      }
      *why = Text<CliText::HaNotEither>(kOn, kOff);
      return false;
    case HaControl::ClearDose:
      if (Lower(p) == Lower(kPress)) {
        *out = ClearDoseSetting();
        return true;
      }
      *why = Text<CliText::HaNotWord>(kPress);
      return false;
    case HaControl::None: break;
  }
  *why = Text<CliText::HaNotAControl>();
  return false;
}

// The limit counts payload bytes, not output characters: an escaped byte takes up to four, so the
// quotes can enclose 160. The three bytes a, quote and newline come out as "a\"\x0A".
std::string ShownPayload(const std::string& payload) {
  constexpr std::size_t kShown = 40;
  std::string s = "\"";
  for (std::size_t i = 0; i < payload.size() && i < kShown; ++i) {
    // Unsigned, so that a byte such as 0xC3 is not negative and prints as two hex digits.
    const unsigned char c = static_cast<unsigned char>(payload[i]);
    if (c == '"' || c == '\\')
      s += std::string("\\") + static_cast<char>(c);
    else if (c >= 0x20 && c < 0x7f)
      s += static_cast<char>(c);
    else
      s += StrFormat("\\x%02X", c);
  }
  s += "\"";
  if (payload.size() > kShown) s += StrFormat(" (%zu bytes)", payload.size());
  return s;
}

} // namespace cli
