// mqtt: the instrument on an MQTT broker, with Home Assistant discovery.
// Linux build only: the Windows build names it in --help and leaves it out.
#include <CLI/CLI.hpp>

#include "cli/console.h"
#include "cli/commands.h"

#ifdef _WIN32

namespace cli {
void AddMqttCommand(CLI::App& app, CliOptions&) {
  app.footer(app.get_footer() +
             "\nThe mqtt command (publishing to an MQTT broker) is in the Linux build only; this "
             "Windows build "
             "leaves it out.\n");
}
} // namespace cli

#else

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/mqtt.h"
#include "cli/options.h"
#include "cli/pc_time.h"
#include "cli/secret_file.h"
#include "cli/session.h"
#include "cli/status_json.h"
#include "link/mode.h"
#include "platform/strformat.h"

#include <unistd.h>

namespace cli {
namespace {

struct MqttArgs {
  std::string broker;
  std::string topic;
  double every = 10.0;
  std::string username;
  std::string passwordFile;
  std::string cafile;
  bool noDiscovery = false;
};

using Clock = std::chrono::steady_clock;
using nlohmann::json;

Clock::time_point After(Clock::time_point t, double s) {
  return t + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// "HOST", "HOST:PORT", "[V6]:PORT".
bool ParseBroker(const std::string& arg, bool tls, std::string* host, int* port) {
  *port = tls ? 8883 : 1883;
  std::string rest;
  if (!arg.empty() && arg[0] == '[') {
    const std::size_t close = arg.find(']');
    if (close == std::string::npos) return false;
    *host = arg.substr(1, close - 1);
    rest = arg.substr(close + 1);
  } else {
    const std::size_t colon = arg.rfind(':');
    if (colon != std::string::npos && arg.find(':') == colon) {
      *host = arg.substr(0, colon);
      rest = arg.substr(colon);
    } else {
      *host = arg;
    }
  }
  if (host->empty()) return false;
  if (rest.empty()) return true;
  if (rest[0] != ':' || rest.size() < 2) return false;
  char* end = nullptr;
  const long p = std::strtol(rest.c_str() + 1, &end, 10);
  if (*end != '\0' || p < 1 || p > 65535) return false;
  *port = static_cast<int>(p);
  return true;
}

// The password's own text: the file's first line without its line end.
bool ReadPassword(const MqttArgs& a, std::string* password, bool* has, std::string* error) {
  *has = false;
  if (!a.passwordFile.empty()) {
    SecretFile file;
    if (!ReadSecretFile(a.passwordFile, &file)) {
      *error = "cannot read the password file \"" + a.passwordFile + "\"";
      return false;
    }
    if (file.readableByOthers)
      Message("warning: the password file \"" + a.passwordFile +
              "\" is readable by other users (chmod 600 it)");
    *password = file.text;
    *has = true;
  } else if (const char* env = std::getenv("DOSEDESK_MQTT_PASSWORD")) {
    *password = env;
    *has = true;
  }
  if (*has && a.username.empty()) {
    *error = "a password needs --username";
    return false;
  }
  return true;
}

// The discovery configs: one sensor per mode's reading with the mode's fixed
// unit, read from the state only while that mode is on; the dose, the
// error and the measurement time; the alarm as a binary sensor.
std::vector<std::pair<std::string, json> > DiscoveryConfigs(const json& state,
                                                            const std::string& prefix) {
  const json& dev = state["device"];
  const std::string serial = std::to_string(dev.value("serial", 0LL));
  const std::string node = "dosedesk_" + serial;
  const std::string model = dev["model"].is_string()
                                ? dev["model"].get<std::string>()
                                : "type " + std::to_string(dev.value("type", 0));
  const json device = {{"identifiers", json::array({node})},
                       {"name", "dosedesk " + model + " " + serial},
                       {"model", model},
                       {"serial_number", serial},
                       {"sw_version", dev.value("firmware", std::string())}};
  auto base = [&](const std::string& key, const std::string& name) {
    return json{{"name", name},
                {"unique_id", node + "_" + key},
                {"object_id", node + "_" + key},
                {"state_topic", prefix + "/state"},
                {"availability_topic", prefix + "/availability"},
                {"payload_available", "online"},
                {"payload_not_available", "offline"},
                {"device", device}};
  };
  std::vector<std::pair<std::string, json> > out;
  for (const ModeInfo& mode : kModes) {
    const std::string key = mode.name;
    json c = base(key + "_reading", mode.readingName);
    c["unit_of_measurement"] = mode.unit;
    c["state_class"] = "measurement";
    // Another mode's value is in another unit: the sensor has no value then.
    c["value_template"] = "{% if value_json.mode == '" + key +
                          "' %}{{ value_json.value }}{% else %}{{ None }}{% endif %}";
    out.push_back({"homeassistant/sensor/" + node + "/" + key + "_reading/config", c});
  }
  json dose = base("dose", "Dose");
  dose["unit_of_measurement"] = "uSv";
  dose["state_class"] = "total_increasing";
  dose["value_template"] = "{{ value_json.dose }}";
  out.push_back({"homeassistant/sensor/" + node + "/dose/config", dose});
  json err = base("stat_error", "Statistical error");
  err["unit_of_measurement"] = "%";
  err["value_template"] = "{{ value_json.statError }}";
  out.push_back({"homeassistant/sensor/" + node + "/stat_error/config", err});
  json mt = base("measure_time", "Measurement time");
  mt["unit_of_measurement"] = "s";
  mt["device_class"] = "duration";
  mt["value_template"] = "{{ value_json.measureTime }}";
  out.push_back({"homeassistant/sensor/" + node + "/measure_time/config", mt});
  json alarm = base("alarm", "Alarm");
  alarm["device_class"] = "safety";
  alarm["value_template"] = "{{ 'ON' if value_json.alarm else 'OFF' }}";
  alarm["payload_on"] = "ON";
  alarm["payload_off"] = "OFF";
  out.push_back({"homeassistant/binary_sensor/" + node + "/alarm/config", alarm});
  return out;
}

// The broker's side of one run: the connection with its backoff, the
// availability, and each new block published once (at most every --every).
class Station {
 public:
  Station(Session& s, const MqttArgs& a, MqttSettings ms, const std::string& prefix)
      : s_(s),
        a_(a),
        where_(ms.host + ":" + std::to_string(ms.port)),
        prefix_(prefix),
        stateTopic_(prefix + "/state"),
        availability_(prefix + "/availability"),
        mqtt_(WithIdentity(std::move(ms), availability_, s.Newest().status.serialNumber)) {}

  // Until the user's interrupt (exit 0), a lost instrument (3) or a broker
  // that refused for good (7).
  int Run() {
    for (;;) {
      if (Interrupted()) break;
      if (!mqtt_.connected() && Clock::now() >= nextConnect_ && !TryConnect()) {
        s_.Close();
        return kExitBrokerRefused;
      }
      FollowFreshness();
      if (!WaitForPoll()) break;
      const BlockWait w = s_.Poll();
      if (w == BlockWait::Interrupted) break;
      if (w == BlockWait::Lost) {
        EndOnline(); // the broker learns it before the program ends
        return kExitLost;
      }
    }
    Message("interrupted");
    EndOnline();
    s_.Close(); // the exit sequence, also after Ctrl-C
    return kExitOk;
  }

 private:
  // One attempt when one is due; false when the broker refused for good.
  bool TryConnect() {
    std::string why;
    const MqttAttempt r = mqtt_.Connect(&why);
    if (r == MqttAttempt::Refused) {
      Message(StrFormat("MQTT broker %s: %s", where_.c_str(), why.c_str()));
      return false;
    }
    if (r == MqttAttempt::Retry) {
      if (!Interrupted()) RetryLater(why);
      return true;
    }
    Message(StrFormat("%s MQTT broker %s, publishing to %s every %g s",
                      everConnected_ ? "reconnected to" : "connected to", where_.c_str(),
                      stateTopic_.c_str(), a_.every));
    everConnected_ = true;
    backoff_.Reset();
    online_ = !s_.Stale();
    mqtt_.Publish(availability_, online_ ? "online" : "offline", true);
    if (!a_.noDiscovery) {
      const Reading r = s_.Newest();
      const json state = StatusJson(r.status, PcTimeIso(r.readAtWall));
      for (const auto& [topic, config] : DiscoveryConfigs(state, prefix_))
        mqtt_.Publish(topic, config.dump(), true);
    }
    published_ = 0; // the newest state at once, also after a reconnect
    nextPublish_ = Clock::time_point{};
    return true;
  }

  void RetryLater(const std::string& why) {
    const double wait = backoff_.Next();
    Message(
        StrFormat("MQTT broker %s: %s; trying again in %.0f s", where_.c_str(), why.c_str(), wait));
    nextConnect_ = After(Clock::now(), wait);
  }

  // A new block goes out when one is due; a frozen instrument is offline
  // until new blocks come again.
  void FollowFreshness() {
    const bool stale = s_.Stale();
    if (stale != staleSaid_) {
      staleSaid_ = stale;
      if (stale)
        Message(s_.StaleText() + "; publishing offline until it writes again");
      else
        Message("the instrument on " + s_.root() + " writes new status blocks again");
    }
    if (!mqtt_.connected()) return;
    if (stale == online_) {
      online_ = !stale;
      mqtt_.Publish(availability_, online_ ? "online" : "offline", true);
    }
    const Reading r = s_.Newest();
    // Measured on the blocks' read times, which the polls space by 0.7 s
    // give or take the exchange's few milliseconds: with --every 0.7 every
    // new block goes out, never one a poll later.
    if (stale || r.serial == published_ || r.readAt < nextPublish_) return;
    mqtt_.Publish(stateTopic_, StatusJson(r.status, PcTimeIso(r.readAtWall)).dump(), true);
    published_ = r.serial;
    nextPublish_ = After(r.readAt, a_.every - kPublishSlack);
  }

  // Services the broker (or waits for the next attempt) until the next
  // poll may go; false when interrupted.
  bool WaitForPoll() {
    for (;;) {
      const Clock::time_point pollAt = s_.NextPollAllowed();
      if (Clock::now() >= pollAt) return true;
      if (mqtt_.connected()) {
        std::string why;
        if (!mqtt_.ServiceUntil(pollAt, &why) && !Interrupted()) {
          RetryLater("the connection was lost" + (why.empty() ? std::string() : " (" + why + ")"));
          continue;
        }
      } else if (!s_.WaitUntil(pollAt)) {
        return false; // the next attempt comes after the poll: the backoff is 1 s at least
      }
      if (Interrupted()) return false;
    }
  }

  void EndOnline() {
    if (!mqtt_.connected()) return;
    mqtt_.Publish(availability_, "offline", true);
    mqtt_.Drain(3.0);
    mqtt_.Disconnect();
  }

  static MqttSettings WithIdentity(MqttSettings ms, const std::string& will, int32_t serial) {
    ms.willTopic = will;
    ms.clientId = "dosedesk-" + std::to_string(serial) + "-" + std::to_string(getpid());
    return ms;
  }

  Session& s_;
  const MqttArgs& a_;
  const std::string where_;
  const std::string prefix_, stateTopic_, availability_;
  MqttClient mqtt_;
  ReconnectWait backoff_;
  Clock::time_point nextConnect_ = Clock::now();
  Clock::time_point nextPublish_{}; // the earliest read time of the next block published
  static constexpr double kPublishSlack = 0.05; // s: the exchange's own variation
  uint64_t published_ = 0; // serial of the last block published
  bool everConnected_ = false;
  bool online_ = false; // what the availability topic says
  bool staleSaid_ = false;
};

// The broker's settings from the arguments; false (and the message) when
// they cannot be used.
bool BrokerSettings(MqttArgs& a, MqttSettings* ms) {
  if (!ParseBroker(a.broker, !a.cafile.empty(), &ms->host, &ms->port)) {
    Message(StrFormat("--broker \"%s\" is not HOST or HOST:PORT", a.broker.c_str()));
    return false;
  }
  std::string error;
  if (!ReadPassword(a, &ms->password, &ms->hasPassword, &error)) {
    Message(error);
    return false;
  }
  ms->username = a.username;
  ms->cafile = a.cafile;
  if (a.every < kPollPeriod) {
    Message(StrFormat("the instrument is polled at most every %.1f s; --every raised to %.1f",
                      kPollPeriod, kPollPeriod));
    a.every = kPollPeriod;
  }
  return true;
}

int RunMqtt(const CliOptions& opts, MqttArgs a) {
  MqttSettings ms;
  if (!BrokerSettings(a, &ms)) return kExitUsage;
  Session s;
  const int open = s.Open(opts);
  if (open != kExitOk) return s.interrupted() ? kExitOk : open;
  if (!s.Settle(nullptr)) return s.lost() ? kExitLost : kExitOk;
  const int32_t serial = s.Newest().status.serialNumber;
  const std::string prefix = a.topic.empty() ? "dosedesk/" + std::to_string(serial) : a.topic;
  Station station(s, a, std::move(ms), prefix);
  return station.Run();
}

} // namespace

void AddMqttCommand(CLI::App& app, CliOptions& opts) {
  CLI::App* cmd = app.add_subcommand(
      "mqtt", "Publish the instrument to an MQTT broker (Home Assistant discovery included)");
  auto a = std::make_shared<MqttArgs>();
  cmd->add_option("--broker", a->broker,
                  "The broker: HOST or HOST:PORT (port 1883, or 8883 with --cafile)")
      ->type_name("HOST[:PORT]")
      ->required();
  cmd->add_option("--topic", a->topic, "Topic prefix (default dosedesk/<serial>)")
      ->type_name("PREFIX")
      ->check(CLI::Validator(
          [](const std::string& t) {
            // Published under, so no wildcard; checked before any connection.
            return !t.empty() && t.find_first_of("+#") == std::string::npos &&
                           t.find('\0') == std::string::npos
                       ? ""
                       : "a topic to publish under, without the wildcards + and #";
          },
          ""));
  cmd->add_option("--every", a->every, "Seconds between state messages (default 10; at least 0.7)")
      ->type_name("SECONDS")
      ->check(CLI::PositiveNumber);
  cmd->add_option("--username", a->username, "User name on the broker")->type_name("U");
  cmd->add_option(
         "--password-file", a->passwordFile,
         "Read the password from the first line of F (else from DOSEDESK_MQTT_PASSWORD); never on "
         "the command line")
      ->type_name("F")
      ->check(CLI::ExistingFile);
  cmd->add_option("--cafile", a->cafile, "TLS: verify the broker's certificate with this CA (PEM)")
      ->type_name("CA.pem")
      ->check(CLI::ExistingFile);
  cmd->add_flag("--no-discovery", a->noDiscovery, "Publish no Home Assistant discovery configs");
  cmd->footer(
      "Topics:\n"
      "  PREFIX/state         the status --json object of each new status block, at most every "
      "--every seconds (retained)\n"
      "  PREFIX/availability  online (retained) after connecting; offline as the will and at an "
      "orderly end\n"
      "  homeassistant/sensor|binary_sensor/dosedesk_<serial>/<key>/config  discovery (retained)\n"
      "An unreachable broker, at start or later, is retried with backoff (1 s doubling to 60 s); "
      "readings "
      "taken while disconnected are not queued. A refused password, or a certificate that does not "
      "verify at the first connection, ends the program with exit 7; later losses are retried. "
      "An instrument that writes no new block for --stale-after seconds is offline until it does. "
      "Ctrl-C (SIGINT, SIGTERM, SIGHUP) publishes offline, sends the exit sequence and exits 0; a "
      "lost instrument publishes offline and exits 3.\n\n"
      "Example:\n"
      "  DOSEDESK_MQTT_PASSWORD=secret dosedesk-cli mqtt --broker homeassistant.local --username "
      "dosedesk");
  AddStaleAfterOption(*cmd, opts);
  cmd->callback([&opts, a] { opts.exitCode = RunMqtt(opts, *a); });
}

} // namespace cli

#endif
