/*
 * Takes setting commands from MQTT topics, queues them and applies them to the instrument one at a
 * time, publishing each control's state in return. Connected comes first, since it builds the
 * entity list, and the topic map and the per-entity vectors use positions in that list. Receive
 * only checks and queues; ApplyNext does the sending and reports the outcome. published_ and
 * sayAgain_ decide together which states PublishStates sends.
 */
#include "cli/ha_commands.h"

#include "cli/exit_codes.h"
#include "cli/message_text.h"
#include "platform/strformat.h"

namespace cli {

HaCommands::HaCommands(std::string prefix, Log log)
    : prefix_(std::move(prefix)), log_(std::move(log)) {}

void HaCommands::Connected(MqttClient& c, int32_t deviceType) {
  entities_.clear();
  byTopic_.clear();
  for (const HaEntity& e : HaEntities(deviceType))
    if (e.control != HaControl::None) entities_.push_back(e);
  // No state counts as published any more and each is marked to be said again, so the next
  // PublishStates sends all it can.
  published_.assign(entities_.size(), std::string());
  sayAgain_.assign(entities_.size(), true);
  // Each topic by its name, never a wildcard: nothing of another device's
  // (or another program's) comes in.
  for (std::size_t i = 0; i < entities_.size(); ++i) {
    const std::string topic = HaCommandTopic(prefix_, entities_[i]);
    byTopic_[topic] = i;
    // A failed subscription is only logged, and the remaining topics are still tried.
    if (!c.Subscribe(topic)) log_(true, Text<CliText::HaCannotSubscribe>(topic));
  }
  log_(false, Text<CliText::HaTakingCommands>(prefix_));
}

void HaCommands::Refuse(std::size_t entity, const std::string& payload, const std::string& why) {
  log_(true, Text<CliText::HaRefused>(Asked(entity, payload), why));
  sayAgain_[entity] = true; // Home Assistant is told the value the instrument has
}

HaCommands::~HaCommands() { DropWaiting(); }

void HaCommands::DropWaiting() {
  for (const Waiting& w : waiting_)
    log_(true, Text<CliText::HaSessionEndedNotSent>(Asked(w.entity, w.payload)));
  waiting_.clear();
}

std::string HaCommands::Asked(std::size_t entity, const std::string& payload) const {
  return Text<CliText::HaAsked>(ShownPayload(payload), HaCommandTopic(prefix_, entities_[entity]));
}

void HaCommands::Receive(const std::string& topic, const std::string& payload, bool retained) {
  const auto it = byTopic_.find(topic);
  if (it == byTopic_.end()) return; // a topic of ours it never subscribed to cannot come
  const std::size_t entity = it->second;
  if (retained) {
    // A retained command would be applied again at every connection.
    Refuse(entity, payload, Text<CliText::HaRetained>());
    return;
  }
  Setting setting;
  std::string why;
  if (!HaParseCommand(entities_[entity], payload, &setting, &why)) {
    Refuse(entity, payload, why);
    return;
  }
  // Tested after the parse, so a malformed command is told what is wrong with it even when the
  // queue is full.
  if (waiting_.size() >= kMaxWaiting) {
    Refuse(entity, payload, Text<CliText::HaTooMany>(std::to_string(waiting_.size())));
    return;
  }
  waiting_.push_back({entity, payload, std::move(setting)});
}

void HaCommands::PublishState(MqttClient& c, std::size_t entity, const InstrumentStatus& st,
                              bool again) {
  const HaEntity& e = entities_[entity];
  const std::string topic = HaStateTopic(prefix_, e);
  const std::string state = HaControlState(e, st);
  // Nothing to say yet. sayAgain_ stays set, so the entity is tried again at the next round.
  if (topic.empty() || state.empty()) return;
  if (!again && state == published_[entity]) return;
  // Both marks change only when Publish succeeds; otherwise the state still counts as unsent and
  // the next PublishStates repeats it.
  if (c.Publish(topic, state, true)) {
    published_[entity] = state;
    sayAgain_[entity] = false;
  }
}

void HaCommands::PublishStates(MqttClient& c, const InstrumentStatus& st) {
  // The entity under a command says only its outcome, once.
  for (std::size_t i = 0; i < entities_.size(); ++i)
    if (i != applying_) PublishState(c, i, st, sayAgain_[i]);
}

// A refused or unconfirmed command still returns true, as the session can go on; false tells the
// caller that it cannot.
bool HaCommands::ApplyNext(Session& s, MqttClient& c, const SettingHooks& hooks) {
  if (waiting_.empty()) return true;
  const Waiting w = std::move(waiting_.front());
  // Taken off the queue before anything can fail, so DropWaiting never names it and each failure
  // below logs it separately.
  waiting_.pop_front();
  const std::string asked = Asked(w.entity, w.payload);
  if (s.Stale()) {
    Refuse(w.entity, w.payload, Text<CliText::HaInstrumentDown>(s.StaleText()));
    return true;
  }
  InstrumentStatus before;
  if (!s.Settle(&before)) {
    log_(true, Text<CliText::HaSessionEndedNotSent>(asked));
    DropWaiting();
    return false;
  }
  // Set just while ApplySetting runs: a PublishStates call made in that time leaves this entity
  // out, so no passing state is reported for it. kNone matches no index.
  applying_ = w.entity;
  const SettingOutcome r = ApplySetting(s, w.setting, before, hooks);
  applying_ = kNone;
  switch (r.end) {
    case SettingEnd::Confirmed: log_(false, Text<CliText::HaConfirmed>(asked, r.what)); break;
    case SettingEnd::NotConfirmed: {
      const std::string now = HaControlState(entities_[w.entity], r.now);
      log_(true, Text<CliText::HaNotConfirmed>(asked, r.what, StrFormat("%.0f", kConfirmWait)) +
                     (now.empty() ? std::string() : Text<CliText::HaInstrumentReports>(now)));
      break;
    }
    case SettingEnd::NotSent: // the setting's own reason says nothing was sent
      log_(true, Text<CliText::HaSettingRefused>(asked, r.what));
      break;
    case SettingEnd::Lost:
    case SettingEnd::Interrupted:
      // Sent, perhaps taken: only the instrument's next block could tell.
      log_(true, Text<CliText::HaSessionEndedUnconfirmed>(asked, r.what));
      DropWaiting();
      return false;
  }
  // Sent even if it equals the last state published, so that a command without effect is also
  // answered with the value the instrument has.
  PublishState(c, w.entity, r.now, true);
  return true;
}

} // namespace cli
