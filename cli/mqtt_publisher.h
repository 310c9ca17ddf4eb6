// One instrument on an MQTT broker, as `mqtt` publishes it and as `serve
// --mqtt` does for each of its instruments: the connection retried with
// backoff, the availability and the discovery configs after each connect,
// each new block at most every interval, Home Assistant's commands,
// "offline" while the instrument is stale, at the end (and as the will).
// Serviced from the caller's loop between polls (Linux build only:
// libmosquitto).
#pragma once
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cli/ha_commands.h"
#include "cli/mqtt.h"
#include "cli/session.h"
#include "cli/setting.h"
#include "link/status.h"

namespace CLI {
class App;
}

namespace cli {

// The options both commands take, by the names each gives them.
struct MqttOptions {
  std::string broker;
  std::string topic; // "" : dosedesk/<serial>
  double every = 10.0;
  std::string username;
  std::string passwordFile;
  std::string cafile;
  bool noDiscovery = false;
  bool allowControl = false; // Home Assistant may change the instrument's settings
};

inline constexpr const char* kAllowControlHelp =
    "Let Home Assistant change the instrument over MQTT: each mode's threshold, the mode, "
    "background subtraction, the language and the dose reset, as `set` and `clear-dose` do "
    "(commands on PREFIX/<entity>/set). Anyone who may publish to those topics can then change "
    "the instrument: use the broker's authentication and an ACL that lets only Home Assistant "
    "write them";
// prefix "" gives mqtt's names (--broker, --topic, ...), "mqtt" serve's
// (--mqtt, --mqtt-topic, ...).
void AddMqttOptions(CLI::App* cmd, MqttOptions* o, const std::string& prefix);

// The broker's address and the credentials (the password from its file or
// DOSEDESK_MQTT_PASSWORD); false and why when they cannot work.
bool MqttSettingsFrom(const MqttOptions& o, MqttSettings* ms, std::string* error);

// Home Assistant's discovery configs for the instrument of state (its
// status --json object) under the topic prefix: a sensor per mode's reading
// (a value only while that mode is on), the dose, the error, the
// measurement time, the alarm as a binary sensor.
std::vector<std::pair<std::string, nlohmann::json>> DiscoveryConfigs(const nlohmann::json& state,
                                                                     const std::string& prefix);

class MqttPublisher {
 public:
  using Clock = std::chrono::steady_clock;
  using Log = std::function<void(bool trouble, const std::string& line)>;
  enum class Step { Ok, Refused };
  // Where the interval between state messages is measured: on the blocks'
  // read times (mqtt: a block whose exchange ended a few milliseconds early
  // is not held back a poll; one read too soon is never published), or on
  // the clock (serve: the newest block goes out as soon as the interval is
  // over, also between polls).
  enum class Pace { ReadTimes, Elapsed };

  // keepTryingWhenRefused: a station retries a refusal at the longest
  // backoff (and says so each time) rather than ending.
  MqttPublisher(const MqttOptions& o, MqttSettings settings, int serial, bool keepTryingWhenRefused,
                Pace pace, Log log);
  ~MqttPublisher();
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  // Connects when due and publishes as Publish does, then services the
  // connection (or waits) until t, the next connection or state due, or an
  // interrupt. Refused: the broker refused the credentials or the
  // certificate, and this publisher gives up. r: the newest complete block;
  // stale: the instrument writes no new blocks (it is offline until it does).
  [[nodiscard]] Step ServiceUntil(Clock::time_point t, const Reading& r, bool stale);
  // When connected: the availability as stale has it, the controls' states
  // and r's block when it is new and due (each block once).
  void Publish(const Reading& r, bool stale);
  // "offline" (retained), drained, disconnected; the next ServiceUntil connects again.
  void Offline();
  // With --allow-control: applies the commands that came, one at a time, in
  // order, on s (the caller's thread owns it); hooks serve the broker and
  // hand each block on while a command waits for its confirmation. false
  // when the instrument was lost or the wait was cut short.
  bool ApplyCommands(Session& s, const SettingHooks& hooks);
  const std::string& prefix() const { return prefix_; }
  int serial() const { return serial_; }

 private:
  [[nodiscard]] Step ConnectWhenDue(const Reading& r, bool stale);
  void RetryLater(const std::string& why);
  void SayAvailability(bool online);

  MqttOptions o_;
  MqttSettings settings_;
  std::string prefix_, where_;
  int serial_;
  bool keepTrying_;
  Pace pace_;
  Log log_;
  std::unique_ptr<MqttClient> mqtt_;
  std::unique_ptr<HaCommands> commands_; // with --allow-control
  ReconnectWait backoff_;
  uint64_t published_ = 0; // serial of the last block published
  Clock::time_point nextConnect_;
  Clock::time_point nextPublish_{}; // on the pace's own scale: read time or clock
  static constexpr double kPublishSlack = 0.05; // s: an exchange's own variation (Pace::ReadTimes)
  bool everConnected_ = false;
  bool online_ = false; // what the availability topic says
};

} // namespace cli
