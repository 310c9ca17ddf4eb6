// mqtt: the instrument on an MQTT broker, with Home Assistant discovery.
// Linux build only: the Windows build names it in --help and leaves it out.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/message_text.h"
#include "cli/ha_commands.h"
#include "cli/ha_entities.h"
#include "cli/mqtt.h"
#include "cli/mqtt_publisher.h"
#include "cli/options.h"
#include "cli/pc_time.h"
#include "cli/session.h"
#include "cli/setting.h"
#include "cli/status_json.h"
#include "link/mode.h"
#include "platform/strformat.h"

#include <unistd.h>

namespace cli {
namespace {

// mqtt's options are the publisher's, with --wait.
struct MqttArgs : MqttOptions {
  bool wait = false;
};

using Clock = std::chrono::steady_clock;
using nlohmann::json;

Clock::time_point After(Clock::time_point t, double s) {
  return t + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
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
        mqtt_(WithIdentity(std::move(ms), availability_, s.Newest().status.serialNumber)) {
    if (!a_.allowControl) return; // nothing is subscribed
    commands_ =
        std::make_unique<HaCommands>(prefix_, [](bool, const std::string& line) { Message(line); });
    HaCommands* c = commands_.get();
    mqtt_.SetMessageHandler([c](const std::string& topic, const std::string& payload,
                                bool retained) { c->Receive(topic, payload, retained); });
  }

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
      ApplyCommands(); // a loss or an interrupt shows in the poll
      const BlockWait w = s_.Poll();
      if (w == BlockWait::Interrupted) break;
      if (w == BlockWait::Lost) {
        EndOnline(); // the broker learns it before the program ends
        return kExitLost;
      }
    }
    Message(Text<CliText::Interrupted>());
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
      Message(Text<CliText::MqttBroker>(where_, why));
      return false;
    }
    if (r == MqttAttempt::Retry) {
      if (!Interrupted()) RetryLater(why);
      return true;
    }
    const std::string every = StrFormat("%g", a_.every);
    Message(everConnected_ ? Text<CliText::MqttReconnected>(where_, stateTopic_, every)
                           : Text<CliText::MqttConnected>(where_, stateTopic_, every));
    everConnected_ = true;
    backoff_.Reset();
    online_ = !s_.Stale();
    mqtt_.Publish(availability_, online_ ? "online" : "offline", true);
    const Reading newest = s_.Newest();
    if (!a_.noDiscovery)
      for (const auto& [topic, payload] : DiscoveryMessages(
               StatusJson(newest.status, PcTimeIso(newest.readAtWall)), prefix_, a_.allowControl))
        mqtt_.Publish(topic, payload, true);
    if (commands_) commands_->Connected(mqtt_, newest.status.deviceType);
    published_ = 0; // the newest state at once, also after a reconnect
    nextPublish_ = Clock::time_point{};
    return true;
  }

  void RetryLater(const std::string& why) {
    const double wait = backoff_.Next();
    Message(Text<CliText::MqttBrokerRetry>(where_, why, StrFormat("%.0f", wait)));
    nextConnect_ = After(Clock::now(), wait);
  }

  // A new block goes out when one is due; a frozen instrument is offline
  // until new blocks come again.
  void FollowFreshness() {
    const bool stale = s_.Stale();
    if (stale != staleSaid_) {
      staleSaid_ = stale;
      if (stale)
        Message(Text<CliText::MqttStale>(s_.StaleText()));
      else
        Message(Text<CliText::MqttWritesAgain>(s_.root()));
    }
    if (!mqtt_.connected()) return;
    if (stale == online_) {
      online_ = !stale;
      mqtt_.Publish(availability_, online_ ? "online" : "offline", true);
    }
    const Reading r = s_.Newest();
    if (commands_ && !stale) commands_->PublishStates(mqtt_, r.status);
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
          RetryLater(why.empty() ? Text<CliText::MqttConnectionLost>()
                                 : Text<CliText::MqttConnectionLostWhy>(why));
          continue;
        }
      } else if (!s_.WaitUntil(pollAt)) {
        return false; // the next attempt comes after the poll: the backoff is 1 s at least
      }
      if (Interrupted()) return false;
    }
  }

  // The commands that came, one at a time, in order; each waits for its
  // confirmation as the loop would: the broker served, each block published.
  void ApplyCommands() {
    if (!commands_) return;
    SettingHooks hooks;
    hooks.waitUntil = [this](Clock::time_point) { return WaitForPoll(); };
    hooks.polled = [this] { FollowFreshness(); };
    while (commands_->waiting())
      if (!commands_->ApplyNext(s_, mqtt_, hooks)) return;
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
  std::unique_ptr<HaCommands> commands_; // with --allow-control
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
  std::string error;
  if (!MqttSettingsFrom(a, ms, &error)) {
    Message(error);
    return false;
  }
  if (a.every < kPollPeriod) {
    const std::string period = StrFormat("%.1f", kPollPeriod);
    Message(Text<CliText::MqttEveryRaised>(period, period));
    a.every = kPollPeriod;
  }
  return true;
}

constexpr double kLookEvery = 3.0; // s between looks for the instrument with --wait

// --wait: one quiet look at every volume the scan (or --drive) names each
// few seconds, for as long as it takes; nullptr when interrupted.
std::unique_ptr<Session> WaitForInstrument(const CliOptions& opts) {
  for (;;) {
    if (!SleepUntil(After(Clock::now(), kLookEvery))) return nullptr;
    for (const Candidate& c : Candidates(opts)) {
      auto s = std::make_unique<Session>();
      if (s->OpenVolume(c, nullptr)) {
        Message(Text<CliText::MqttInstrumentBack>(s->root()));
        return s;
      }
    }
  }
}

int RunMqtt(const CliOptions& opts, MqttArgs a) {
  MqttSettings ms;
  if (!BrokerSettings(a, &ms)) return kExitUsage;
  auto s = std::make_unique<Session>();
  const int open = s->Open(opts);
  if (open != kExitOk) {
    if (s->interrupted()) return kExitOk;
    if (!a.wait) return open;
    s.reset();
  }
  for (;;) {
    if (!s && !(s = WaitForInstrument(opts))) return kExitOk; // interrupted
    if (!s->Settle(nullptr)) {
      if (!s->lost()) return kExitOk;
      if (!a.wait) return kExitLost;
      s.reset();
      continue;
    }
    const int32_t serial = s->Newest().status.serialNumber;
    const std::string prefix = a.topic.empty() ? "dosedesk/" + std::to_string(serial) : a.topic;
    Station station(*s, a, ms, prefix);
    const int rc = station.Run(); // a lost instrument has been published offline
    if (rc != kExitLost || !a.wait) return rc;
    Message(Text<CliText::MqttLookingAgain>(StrFormat("%g", kLookEvery)));
    s.reset();
  }
}

} // namespace

void AddMqttCommand(CLI::App& app, CliOptions& opts) {
  CLI::App* cmd = app.add_subcommand(
      "mqtt", "Publish the instrument to an MQTT broker (Home Assistant discovery included)");
  auto a = std::make_shared<MqttArgs>();
  AddMqttOptions(cmd, a.get(), "");
  cmd->add_flag("--wait", a->wait,
                "Never give up on the instrument: wait for it at the start, and when it is lost "
                "publish offline and look for it again every 3 s (back online when it returns)");
  cmd->footer(
      "Topics:\n"
      "  PREFIX/state         the status --json object of each new status block, at most every "
      "--every seconds (retained)\n"
      "  PREFIX/availability  online (retained) after connecting; offline as the will and at an "
      "orderly end\n"
      "  homeassistant/<component>/dosedesk_<serial>/<key>/config  discovery (retained)\n"
      "With --allow-control (off by default; nothing is subscribed without it):\n"
      "  PREFIX/<key>/set     a command: <mode>_threshold (a number), mode (scan, gamma, dose, "
      "alpha, beta), background (ON, OFF), language (en, ru), clear_dose (PRESS); sent, clamped "
      "and confirmed as `set` does it, one at a time. A malformed or out-of-range payload, a "
      "retained one, or one while the instrument is down is refused (said on standard error) and "
      "nothing is sent\n"
      "  PREFIX/<key>/state   what the instrument reports after each command (retained)\n"
      "  Anyone who may publish to PREFIX/+/set can then change the instrument: give the broker "
      "passwords (--username, --password-file), TLS (--cafile) and an ACL that lets only Home "
      "Assistant write those topics.\n"
      "An unreachable broker, at start or later, is retried with backoff (1 s doubling to 60 s); "
      "readings "
      "taken while disconnected are not queued. A refused password, or a certificate that does not "
      "verify at the first connection, ends the program with exit 7; later losses are retried. "
      "An instrument that writes no new block for --stale-after seconds is offline until it does. "
      "Ctrl-C (SIGINT, SIGTERM, SIGHUP) publishes offline, sends the exit sequence and exits 0; a "
      "lost instrument publishes offline and exits 3 (with --wait it is looked for again).\n\n"
      "Example:\n"
      "  DOSEDESK_MQTT_PASSWORD=secret dosedesk-cli mqtt --broker homeassistant.local --username "
      "dosedesk\n"
      "  dosedesk-cli mqtt --broker homeassistant.local:8883 --cafile ca.pem --username dosedesk "
      "--password-file ~/.mqtt-pass --allow-control\n"
      "  mosquitto_pub -h homeassistant.local -t dosedesk/20417/gamma_threshold/set -m 0.5 ...");
  AddStaleAfterOption(*cmd, opts);
  cmd->callback([&opts, a] { opts.exitCode = RunMqtt(opts, *a); });
}

} // namespace cli
