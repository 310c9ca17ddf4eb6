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

int RunMqtt(const CliOptions& opts, MqttArgs a) {
  MqttSettings ms;
  if (!ParseBroker(a.broker, !a.cafile.empty(), &ms.host, &ms.port)) {
    Message(StrFormat("--broker \"%s\" is not HOST or HOST:PORT", a.broker.c_str()));
    return kExitUsage;
  }
  std::string error;
  if (!ReadPassword(a, &ms.password, &ms.hasPassword, &error)) {
    Message(error);
    return kExitUsage;
  }
  ms.username = a.username;
  ms.cafile = a.cafile;
  if (a.every < kPollPeriod) {
    Message(StrFormat("the instrument is polled at most every %.1f s; --every raised to %.1f",
                      kPollPeriod, kPollPeriod));
    a.every = kPollPeriod;
  }

  Session s;
  const int open = s.Open(opts);
  if (open != kExitOk) return open;
  InstrumentStatus st;
  if (!s.Settle(&st)) return s.lost() ? kExitLost : kExitOk;
  std::string readAt = PcTimeNow();

  const std::string prefix =
      a.topic.empty() ? "dosedesk/" + std::to_string(st.serialNumber) : a.topic;
  const std::string stateTopic = prefix + "/state", availability = prefix + "/availability";
  ms.willTopic = availability;
  ms.clientId = "dosedesk-" + std::to_string(st.serialNumber) + "-" + std::to_string(getpid());
  MqttClient mqtt(ms);
  const std::string where = ms.host + ":" + std::to_string(ms.port);

  ReconnectWait backoff;
  Clock::time_point nextConnect = Clock::now();
  Clock::time_point nextPublish = Clock::now();
  bool everConnected = false;
  auto publishState = [&] { mqtt.Publish(stateTopic, StatusJson(st, readAt).dump(), true); };
  auto retryLater = [&](const std::string& why) {
    const double wait = backoff.Next();
    Message(
        StrFormat("MQTT broker %s: %s; trying again in %.0f s", where.c_str(), why.c_str(), wait));
    nextConnect = After(Clock::now(), wait);
  };
  auto endOnline = [&] {
    if (!mqtt.connected()) return;
    mqtt.Publish(availability, "offline", true);
    mqtt.Drain(3.0);
    mqtt.Disconnect();
  };

  for (;;) {
    if (Interrupted()) break;
    if (!mqtt.connected() && Clock::now() >= nextConnect) {
      std::string why;
      const MqttAttempt r = mqtt.Connect(&why);
      if (r == MqttAttempt::Refused) {
        Message(StrFormat("MQTT broker %s: %s", where.c_str(), why.c_str()));
        s.Close();
        return kExitBrokerRefused;
      }
      if (r == MqttAttempt::Retry) {
        if (Interrupted()) break;
        retryLater(why);
      } else {
        Message(StrFormat("%s MQTT broker %s, publishing to %s every %g s",
                          everConnected ? "reconnected to" : "connected to", where.c_str(),
                          stateTopic.c_str(), a.every));
        everConnected = true;
        backoff.Reset();
        mqtt.Publish(availability, "online", true);
        if (!a.noDiscovery) {
          const json state = StatusJson(st, readAt);
          for (const auto& [topic, config] : DiscoveryConfigs(state, prefix))
            mqtt.Publish(topic, config.dump(), true);
        }
        nextPublish = Clock::now(); // the current state at once, also after a reconnect
      }
    }
    if (mqtt.connected() && Clock::now() >= nextPublish) {
      publishState();
      nextPublish = After(nextPublish, a.every);
      if (nextPublish <= Clock::now()) nextPublish = After(Clock::now(), a.every);
    }
    // Polls every 0.7 s, as the window keeps the instrument polled, with
    // the broker serviced while waiting for the next one.
    const Clock::time_point pollAt = s.NextPollAllowed();
    if (mqtt.connected()) {
      std::string why;
      if (!mqtt.ServiceUntil(std::min(pollAt, nextPublish), &why) && !Interrupted()) {
        retryLater("the connection was lost (" + why + ")");
        continue;
      }
    } else if (!SleepUntil(std::min(pollAt, nextConnect))) {
      break;
    }
    if (Interrupted()) break;
    if (Clock::now() < pollAt) continue;
    if (!s.Fresh(&st)) {
      if (!s.lost()) break; // interrupted
      // Lost instrument: the broker learns it before the program ends.
      endOnline();
      return kExitLost;
    }
    readAt = PcTimeNow();
  }
  endOnline();
  s.Close(); // the exit sequence, also after Ctrl-C
  return kExitOk;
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
      ->type_name("PREFIX");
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
      "  PREFIX/state         the status --json object at each interval (retained)\n"
      "  PREFIX/availability  online (retained) after connecting; offline as the will and at an "
      "orderly end\n"
      "  homeassistant/sensor|binary_sensor/dosedesk_<serial>/<key>/config  discovery (retained)\n"
      "An unreachable broker, at start or later, is retried with backoff (1 s doubling to 60 s); "
      "readings "
      "taken while disconnected are not queued. A refused password or a certificate that does not "
      "verify "
      "ends the program with exit 7. Ctrl-C (SIGINT, SIGTERM) publishes offline, sends the exit "
      "sequence and "
      "exits 0; a lost instrument publishes offline and exits 3.\n\n"
      "Example:\n"
      "  DOSEDESK_MQTT_PASSWORD=secret dosedesk-cli mqtt --broker homeassistant.local --username "
      "dosedesk");
  cmd->callback([&opts, a] { opts.exitCode = RunMqtt(opts, *a); });
}

} // namespace cli

#endif
