// mqtt: the instrument on an MQTT broker, with Home Assistant discovery.
// Linux build only: the Windows build names it in --help and leaves it out.
#include <CLI/CLI.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/message_text.h"
#include "cli/mqtt.h"
#include "cli/mqtt_publisher.h"
#include "cli/options.h"
#include "cli/session.h"
#include "cli/setting.h"
#include "platform/strformat.h"

namespace cli {
namespace {

// mqtt's options are the publisher's, with --wait.
struct MqttArgs : MqttOptions {
  bool wait = false;
};

using Clock = std::chrono::steady_clock;

// One run on one instrument: polled at its pace while the publisher serves
// the broker. Until the user's interrupt (exit 0), a lost instrument (3) or
// a broker that refused for good (7).
int PublishInstrument(Session& s, const MqttArgs& a, const MqttSettings& ms, int32_t serial) {
  MqttPublisher pub(a, ms, serial, false, MqttPublisher::Pace::ReadTimes,
                    [](bool, const std::string& line) { Message(line); });
  bool refused = false;
  const auto serveUntil = [&](Clock::time_point t) {
    while (!refused && Clock::now() < t && !Interrupted())
      refused = pub.ServiceUntil(t, s.Newest(), s.Stale()) == MqttPublisher::Step::Refused;
    return !refused && !Interrupted();
  };
  // A frozen instrument is said once, and again when new blocks come.
  bool staleSaid = false;
  const auto follow = [&] {
    const bool stale = s.Stale();
    if (stale != staleSaid) {
      staleSaid = stale;
      Message(stale ? Text<CliText::MqttStale>(s.StaleText())
                    : Text<CliText::MqttWritesAgain>(s.root()));
    }
    pub.Publish(s.Newest(), stale);
  };
  // A command waits for its confirmation as the loop would: the broker
  // served, each block published.
  SettingHooks hooks;
  hooks.waitUntil = serveUntil;
  hooks.polled = follow;
  for (;;) {
    if (Interrupted()) break;
    follow();
    if (!serveUntil(s.NextPollAllowed())) break;
    pub.ApplyCommands(s, hooks);
    if (refused) break;
    const BlockWait w = s.Poll(); // a loss or an interrupt in a command shows here
    if (w == BlockWait::Interrupted) break;
    if (w == BlockWait::Lost) {
      pub.Offline(); // the broker learns it before the program ends
      return kExitLost;
    }
  }
  if (refused) {
    s.Close();
    return kExitBrokerRefused;
  }
  Message(Text<CliText::Interrupted>());
  pub.Offline();
  s.Close(); // the exit sequence, also after Ctrl-C
  return kExitOk;
}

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
    const int rc = PublishInstrument(*s, a, ms, s->Newest().status.serialNumber); // lost: offline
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
