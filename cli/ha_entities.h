// The instrument as Home Assistant's MQTT discovery sees it: one table row
// per entity, the read-only sensors and (with --allow-control) the controls,
// what a control's command payload asks for and what its state topic says.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cli/setting.h"
#include "link/status.h"

namespace cli {

// What a command on a control entity changes; None: a read-only entity.
enum class HaControl { None, Threshold, Mode, Background, Language, ClearDose };

struct HaEntity {
  const char* component; // sensor, binary_sensor, number, select, switch, button
  std::string key; // the last part of its unique id and of its topics: "gamma_threshold"
  std::string name;
  nlohmann::json fields; // the component's own keys: unit, template, classes, range, options
  HaControl control = HaControl::None;
  int mode = -1; // a threshold's mode
};

// Every entity of an instrument of deviceType, the read-only ones first (a
// detection block offers fewer modes, so fewer thresholds).
std::vector<HaEntity> HaEntities(int32_t deviceType);

// PREFIX/<key>/set and PREFIX/<key>/state of a control entity (a button has
// no state); a read-only one reads PREFIX/state.
std::string HaCommandTopic(const std::string& prefix, const HaEntity& e);
std::string HaStateTopic(const std::string& prefix, const HaEntity& e);

// The retained discovery messages for the instrument of state (its status
// --json object) under the topic prefix, as (topic, payload). With control
// off the control entities' topics get an empty payload, which removes
// controls an earlier run with control on left in Home Assistant.
std::vector<std::pair<std::string, std::string>> DiscoveryMessages(const nlohmann::json& state,
                                                                   const std::string& prefix,
                                                                   bool control);

// A control entity's state for st, as its state topic carries it; "" when
// there is none (a button, a mode the table has no row for).
std::string HaControlState(const HaEntity& e, const InstrumentStatus& st);

// The setting a command payload asks for; false (and why) for a payload
// that is malformed or out of range: nothing may be sent for it.
bool HaParseCommand(const HaEntity& e, const std::string& payload, Setting* out, std::string* why);

// A payload as a log line may show it: quoted, bytes outside printable
// ASCII escaped, cut at a few dozen characters.
std::string ShownPayload(const std::string& payload);

} // namespace cli
