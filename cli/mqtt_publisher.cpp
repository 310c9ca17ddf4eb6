/*
 * Keeps one instrument's retained topics current on the broker. The caller's loop drives it:
 * ServiceUntil connects when due, publishes the reading, then services the socket or sleeps, and a
 * failure that may pass only moves nextConnect_. Each new connection announces everything afresh
 * and clears published_, so the next Publish sends the current block. Commands arrive while the
 * connection is serviced, but a Session to apply them on is given only in ApplyCommands.
 */
#include "cli/mqtt_publisher.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/console.h"
#include "cli/message_text.h"
#include "cli/ha_entities.h"
#include "cli/host_port.h"
#include "cli/pc_time.h"
#include "cli/secret_file.h"
#include "cli/session.h"
#include "cli/status_json.h"
#include "link/mode.h"
#include "platform/strformat.h"

namespace cli {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// "HOST", "HOST:PORT", "[V6]:PORT".
bool ParseBroker(const std::string& arg, bool tls, std::string* host, int* port) {
  HostPort hp;
  // Port 0 is turned away here, so a port that is not positive below is negative and stands for
  // the default.
  if (!SplitHostPort(arg, &hp) || hp.host.empty() || hp.port == 0) return false;
  *host = hp.host;
  *port = hp.port > 0 ? hp.port : tls ? 8883 : 1883;
  return true;
}

// The password's own text: the file's first line without its line end.
bool ReadPassword(const MqttOptions& a, std::string* password, bool* has, std::string* error) {
  *has = false;
  // The file wins over the variable. A variable that is set but empty still counts as a password.
  if (!a.passwordFile.empty()) {
    SecretFile file;
    if (!ReadSecretFile(a.passwordFile, &file)) {
      *error = Text<CliText::MqttPasswordUnreadable>(a.passwordFile);
      return false;
    }
    if (file.readableByOthers) Message(Text<CliText::MqttPasswordReadableByOthers>(a.passwordFile));
    *password = file.text;
    *has = true;
  } else if (const char* env = std::getenv("DOSEDESK_MQTT_PASSWORD")) {
    *password = env;
    *has = true;
  }
  // MqttClient::Connect sets credentials only with a user name, so without one the password would
  // go unsent.
  if (*has && a.username.empty()) {
    *error = Text<CliText::MqttPasswordNeedsUser>();
    return false;
  }
  return true;
}

} // namespace

// Prefix "mqtt" makes p "--mqtt-", but the broker itself is plain "--mqtt"; only the unprefixed
// form demands it. CLI11 writes into *o while parsing, so it must live until then.
void AddMqttOptions(CLI::App* cmd, MqttOptions* o, const std::string& prefix) {
  const std::string p = prefix.empty() ? "--" : "--" + prefix + "-";
  const std::string broker = prefix.empty() ? "--broker" : "--" + prefix;
  CLI::Option* b = cmd->add_option(
      broker, o->broker,
      "The MQTT broker: HOST or HOST:PORT (port 1883, or 8883 with " + p + "cafile)");
  b->type_name("HOST[:PORT]");
  if (prefix.empty()) b->required();
  cmd->add_option(p + "topic", o->topic, "Topic prefix (default dosedesk/<serial>)")
      ->type_name("PREFIX")
      ->check(CLI::Validator(
          [](const std::string& t) {
            // Published under, so no wildcard; checked before any connection.
            return !t.empty() && t.find_first_of("+#") == std::string::npos &&
                           t.find('\0') == std::string::npos
                       ? std::string()
                       : Text<CliText::MqttTopicWanted>();
          },
          ""));
  cmd->add_option(p + "every", o->every,
                  "Seconds between state messages (default 10; at least 0.7)")
      ->type_name("SECONDS")
      ->check(CLI::PositiveNumber);
  cmd->add_option(p + "username", o->username, "User name on the broker")->type_name("U");
  cmd->add_option(p + "password-file", o->passwordFile,
                  "Read the password from the first line of F (else from DOSEDESK_MQTT_PASSWORD); "
                  "never on the command line")
      ->type_name("F")
      ->check(CLI::ExistingFile);
  cmd->add_option(p + "cafile", o->cafile,
                  "TLS: verify the broker's certificate with this CA (PEM)")
      ->type_name("CA.pem")
      ->check(CLI::ExistingFile);
  cmd->add_flag(p + "no-discovery", o->noDiscovery, "Publish no Home Assistant discovery configs");
  // One name on both commands: it is what a reader of the service's config
  // file looks for.
  cmd->add_flag("--allow-control", o->allowControl, kAllowControlHelp);
}

// Sets neither willTopic nor clientId: those depend on the topic prefix and the serial, and the
// MqttPublisher constructor fills them in. On false, ms may already hold the host and port.
bool MqttSettingsFrom(const MqttOptions& o, MqttSettings* ms, std::string* error) {
  if (!ParseBroker(o.broker, !o.cafile.empty(), &ms->host, &ms->port)) {
    *error = Text<CliText::MqttBadBroker>(o.broker);
    return false;
  }
  if (!ReadPassword(o, &ms->password, &ms->hasPassword, error)) return false;
  ms->username = o.username;
  ms->cafile = o.cafile;
  return true;
}

// Opens no connection: nextConnect_ is now, so the first ServiceUntil does. where_ is built from
// settings_, as it is initialized before where_.
MqttPublisher::MqttPublisher(const MqttOptions& o, MqttSettings settings, int serial,
                             bool keepTryingWhenRefused, Pace pace, Log log)
    : o_(o),
      settings_(std::move(settings)),
      prefix_(o.topic.empty() ? "dosedesk/" + std::to_string(serial) : o.topic),
      where_(settings_.host + ":" + std::to_string(settings_.port)),
      serial_(serial),
      keepTrying_(keepTryingWhenRefused),
      pace_(pace),
      log_(std::move(log)),
      nextConnect_(Clock::now()) {
  // The same topic SayAvailability writes, so the will replaces a retained "online". Both fields
  // must be set before MqttClient takes its copy.
  settings_.willTopic = prefix_ + "/availability";
  // A broker drops the older of two connections with one client id; the process id keeps two
  // programs on the same instrument apart.
  settings_.clientId = "dosedesk-" + std::to_string(serial) + "-" + std::to_string(getpid());
  mqtt_ = std::make_unique<MqttClient>(settings_);
  if (o_.allowControl) {
    commands_ = std::make_unique<HaCommands>(prefix_, log_);
    HaCommands* c = commands_.get();
    mqtt_->SetMessageHandler([c](const std::string& topic, const std::string& payload,
                                 bool retained) { c->Receive(topic, payload, retained); });
  }
}

// Sends nothing itself: without Offline before it, an open connection just breaks off and the
// broker publishes the will.
MqttPublisher::~MqttPublisher() = default;

// The waits run 1, 2, 4, 8, 16, 32, then 60 s, as doubling 32 to 64 is capped.
void MqttPublisher::RetryLater(const std::string& why) {
  const double wait = backoff_.Next();
  log_(true, Text<CliText::MqttBrokerRetry>(where_, why, StrFormat("%.0f", wait)));
  nextConnect_ = After(Clock::now(), wait);
}

void MqttPublisher::SayAvailability(bool online) {
  online_ = online;
  mqtt_->Publish(prefix_ + "/availability", online ? "online" : "offline", true);
}

MqttPublisher::Step MqttPublisher::ConnectWhenDue(const Reading& r, bool stale) {
  MqttClient& mqtt = *mqtt_;
  if (mqtt.connected() || Clock::now() < nextConnect_) return Step::Ok;
  std::string why;
  const MqttAttempt a = mqtt.Connect(&why);
  if (a == MqttAttempt::Refused) {
    if (!keepTrying_) {
      log_(true, Text<CliText::MqttBroker>(where_, why));
      return Step::Refused;
    }
    // A station does not end for it: the broker's users may be fixed later.
    log_(true,
         Text<CliText::MqttBrokerRetry>(where_, why, StrFormat("%.0f", ReconnectWait::kLongest)));
    nextConnect_ = After(Clock::now(), ReconnectWait::kLongest);
  } else if (a == MqttAttempt::Retry) {
    if (!Interrupted()) RetryLater(why);
  } else {
    const std::string every = StrFormat("%g", o_.every);
    log_(false, everConnected_ ? Text<CliText::MqttReconnected>(where_, prefix_ + "/state", every)
                               : Text<CliText::MqttConnected>(where_, prefix_ + "/state", every));
    everConnected_ = true;
    backoff_.Reset();
    // Also overwrites the "offline" the broker retained from the will if the last connection died.
    SayAvailability(!stale);
    const json state = StatusJson(r.status, PcTimeIso(r.readAtWall));
    if (!o_.noDiscovery)
      for (const auto& [topic, payload] : DiscoveryMessages(state, prefix_, o_.allowControl))
        mqtt.Publish(topic, payload, true);
    if (commands_) commands_->Connected(mqtt, r.status.deviceType);
    published_ = 0; // the newest state at once, also after a reconnect
    // The clock's epoch, long past, makes the next block due at once; a reading with serial 0
    // still equals published_ and is not sent.
    nextPublish_ = Clock::time_point{};
  }
  return Step::Ok;
}

void MqttPublisher::Publish(const Reading& r, bool stale) {
  MqttClient& mqtt = *mqtt_;
  if (!mqtt.connected()) return;
  // Equal means the topic is wrong: stale while it says online, or fresh while it says offline.
  if (stale == online_) SayAvailability(!stale);
  if (stale) return; // what it shows is old: neither the state nor the controls'
  if (commands_) commands_->PublishStates(mqtt, r.status);
  // With Pace::ReadTimes the polls space the blocks' read times by 0.7 s,
  // give or take the exchange's few milliseconds: with --every 0.7 every
  // new block goes out, never one a poll later.
  const bool onReadTimes = pace_ == Pace::ReadTimes;
  const Clock::time_point now = onReadTimes ? r.readAt : Clock::now();
  if (r.serial == published_ || now < nextPublish_) return;
  mqtt.Publish(prefix_ + "/state", StatusJson(r.status, PcTimeIso(r.readAtWall)).dump(), true);
  published_ = r.serial;
  // With --every 0.7 a block read at 10.00 makes the next due at 10.65, so one read at 10.69 goes
  // out; at a full 0.7 it would be held back until the poll near 11.40. Counted from this block,
  // not from a fixed grid.
  nextPublish_ = After(now, onReadTimes ? o_.every - kPublishSlack : o_.every);
}

MqttPublisher::Step MqttPublisher::ServiceUntil(Clock::time_point t, const Reading& r, bool stale) {
  if (ConnectWhenDue(r, stale) == Step::Refused) return Step::Refused;
  Publish(r, stale);
  MqttClient& mqtt = *mqtt_;
  // A wake at nextPublish_ only ends this call; the caller's next one publishes. With --every 10,
  // a block sent at 0 s and a new one held since 7 s, it returns at 10 s even if t is 12 s.
  if (mqtt.connected()) {
    // On the clock a block held back falls due between polls; on read times,
    // or with the block out already, only a poll brings the next state (a
    // wake at a time gone by would keep the socket unserviced).
    const Clock::time_point until =
        pace_ == Pace::Elapsed && !stale && r.serial != published_ ? std::min(t, nextPublish_) : t;
    std::string why;
    if (!mqtt.ServiceUntil(until, &why) && !Interrupted())
      RetryLater(why.empty() ? Text<CliText::MqttConnectionLost>()
                             : Text<CliText::MqttConnectionLostWhy>(why));
  } else {
    SleepUntil(std::min(t, nextConnect_));
  }
  return Step::Ok;
}

// waiting() is asked anew each round, so commands that come in while one is applied are taken by
// the same loop. Without --allow-control commands_ is null and the result is true.
bool MqttPublisher::ApplyCommands(Session& s, const SettingHooks& hooks) {
  while (commands_ && commands_->waiting())
    if (!commands_->ApplyNext(s, *mqtt_, hooks)) return false;
  return true;
}

// The orderly disconnect cancels the will, so "offline" is published first and given up to 3 s to
// be acknowledged. nextConnect_ is set to now, so coming back waits for no backoff.
void MqttPublisher::Offline() {
  MqttClient& mqtt = *mqtt_;
  if (!mqtt.connected()) return;
  SayAvailability(false);
  mqtt.Drain(3.0);
  mqtt.Disconnect();
  nextConnect_ = Clock::now();
}

} // namespace cli
