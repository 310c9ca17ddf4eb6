// Home Assistant's view of the instrument: the entity table's discovery
// messages, and which command payloads may become a command at all.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <stdexcept>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "cli/ha_entities.h"
#include "cli/status_json.h"
#include "link/mode.h"

namespace {

using nlohmann::json;

InstrumentStatus Instrument(int deviceType) {
  InstrumentStatus st;
  st.deviceType = deviceType;
  st.serialNumber = 20417;
  st.mode = ModeCode(Mode::Gamma);
  st.gammaThreshold = 0.30000001192092896; // as a float travels
  st.scanThreshold = 250;
  st.language = 1;
  return st;
}

std::map<std::string, std::string> Messages(int deviceType, bool control) {
  std::map<std::string, std::string> out;
  for (const auto& [topic, payload] :
       cli::DiscoveryMessages(cli::StatusJson(Instrument(deviceType), "t"), "p", control))
    out[topic] = payload;
  return out;
}

const cli::HaEntity& Entity(const std::vector<cli::HaEntity>& all, const std::string& key) {
  for (const cli::HaEntity& e : all)
    if (e.key == key) return e;
  throw std::runtime_error("no entity " + key);
}

TEST(HaDiscovery, WithoutControlTheControlsAreRemovedAndNothingNamesACommandTopic) {
  const auto m = Messages(2, false);
  int configs = 0, removed = 0;
  for (const auto& [topic, payload] : m) {
    if (payload.empty()) {
      ++removed;
      continue;
    }
    ++configs;
    const json c = json::parse(payload);
    EXPECT_FALSE(c.contains("command_topic")) << topic;
    EXPECT_EQ(c["state_topic"], "p/state") << topic;
  }
  EXPECT_EQ(configs, 9); // a reading per mode, dose, error, time, alarm
  EXPECT_EQ(removed, 9); // a threshold per mode, two selects, the switch, the button
  EXPECT_EQ(m.at("homeassistant/number/dosedesk_20417/gamma_threshold/config"), "");
}

TEST(HaDiscovery, EachControlHasItsOwnTopicsAndTheModeTablesRange) {
  const auto m = Messages(2, true);
  std::set<std::string> commandTopics;
  for (const ModeInfo& mode : kModes) {
    const std::string key = std::string(mode.name) + "_threshold";
    const json c = json::parse(m.at("homeassistant/number/dosedesk_20417/" + key + "/config"));
    EXPECT_EQ(c["max"], mode.thresholdMax) << key;
    EXPECT_EQ(c["min"], 0) << key;
    EXPECT_EQ(c["unit_of_measurement"], mode.unit) << key;
    EXPECT_EQ(c["state_topic"], "p/" + key + "/state");
  }
  for (const auto& [topic, payload] : m) {
    ASSERT_FALSE(payload.empty()) << topic;
    const json c = json::parse(payload);
    if (c.contains("command_topic")) commandTopics.insert(c["command_topic"]);
  }
  EXPECT_EQ(commandTopics.size(), 9u);
  EXPECT_EQ(commandTopics.count("p/clear_dose/set"), 1u);
}

TEST(HaDiscovery, ADetectionBlockOffersOnlyItsModes) {
  const auto m = Messages(kDetectionBlockType, true);
  EXPECT_EQ(m.count("homeassistant/number/dosedesk_20417/alpha_threshold/config"), 0u);
  EXPECT_EQ(m.count("homeassistant/number/dosedesk_20417/beta_threshold/config"), 0u);
  EXPECT_EQ(json::parse(m.at("homeassistant/select/dosedesk_20417/mode/config"))["options"],
            json({"scan", "gamma", "dose"}));
  cli::Setting s;
  std::string why;
  EXPECT_FALSE(
      cli::HaParseCommand(Entity(cli::HaEntities(kDetectionBlockType), "mode"), "alpha", &s, &why));
  EXPECT_EQ(why, "not one of scan, gamma, dose");
}

TEST(HaCommand, PayloadsOutsideTheEntitysWordsOrRangeBecomeNoCommand) {
  const std::vector<cli::HaEntity> all = cli::HaEntities(2);
  struct Case {
    const char* key;
    std::string payload;
    bool taken;
  };
  const Case cases[] = {
      {"gamma_threshold", "0", true},
      {"gamma_threshold", "1000", true},
      {"gamma_threshold", "1000.0001", false},
      {"gamma_threshold", "+0.5", true},
      {"gamma_threshold", "-0.01", false},
      {"gamma_threshold", "5,5", false},
      {"gamma_threshold", "inf", false},
      {"gamma_threshold", std::string("0.5\0C9", 6), false},
      {"gamma_threshold", std::string(31, '1'), false}, // a number, but far above the top
      {"gamma_threshold", "0." + std::string(29, '1'), true}, // 31 characters: the field holds them
      {"gamma_threshold", "0." + std::string(30, '1'), false}, // longer than the field
      {"scan_threshold", "999999", true},
      {"mode", "DOSE", true},
      {"mode", "2", false}, // the code, not a word
      {"background", "on", true},
      {"background", "1", false},
      {"language", "EN", true},
      {"language", "english", false},
      {"clear_dose", "PRESS", true},
      {"clear_dose", "", false},
  };
  for (const Case& c : cases) {
    cli::Setting s;
    std::string why;
    EXPECT_EQ(cli::HaParseCommand(Entity(all, c.key), c.payload, &s, &why), c.taken)
        << c.key << " " << cli::ShownPayload(c.payload) << ": " << why;
    EXPECT_EQ(static_cast<bool>(s.send), c.taken) << c.key << " " << c.payload;
  }
}

TEST(HaState, ThresholdsAtTheCommandsPrecisionAndTheWordsTheCommandsTake) {
  const std::vector<cli::HaEntity> all = cli::HaEntities(2);
  InstrumentStatus st = Instrument(2);
  st.background = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(cli::HaControlState(Entity(all, "gamma_threshold"), st), "0.3");
  EXPECT_EQ(cli::HaControlState(Entity(all, "scan_threshold"), st), "250");
  EXPECT_EQ(cli::HaControlState(Entity(all, "mode"), st), "gamma");
  EXPECT_EQ(cli::HaControlState(Entity(all, "background"), st), "ON"); // NaN counts as on
  EXPECT_EQ(cli::HaControlState(Entity(all, "language"), st), "en");
  EXPECT_EQ(cli::HaControlState(Entity(all, "clear_dose"), st), "");
  st.mode = 9; // no row of the table: no state rather than a wrong one
  EXPECT_EQ(cli::HaControlState(Entity(all, "mode"), st), "");
}

TEST(HaCommand, ShownPayloadEscapesAndCuts) {
  EXPECT_EQ(cli::ShownPayload("a\"b\\c\r\n\x01"), "\"a\\\"b\\\\c\\x0D\\x0A\\x01\"");
  EXPECT_EQ(cli::ShownPayload(std::string(50, 'x')), "\"" + std::string(40, 'x') + "\" (50 bytes)");
}

} // namespace
