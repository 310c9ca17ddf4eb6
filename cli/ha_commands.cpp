#include "cli/ha_commands.h"

#include "cli/exit_codes.h"
#include "platform/strformat.h"

namespace cli {

HaCommands::HaCommands(std::string prefix, Log log)
    : prefix_(std::move(prefix)), log_(std::move(log)) {}

void HaCommands::Connected(MqttClient& c, int32_t deviceType) {
  entities_.clear();
  byTopic_.clear();
  for (const HaEntity& e : HaEntities(deviceType))
    if (e.control != HaControl::None) entities_.push_back(e);
  published_.assign(entities_.size(), std::string());
  sayAgain_.assign(entities_.size(), true);
  // Each topic by its name, never a wildcard: nothing of another device's
  // (or another program's) comes in.
  for (std::size_t i = 0; i < entities_.size(); ++i) {
    const std::string topic = HaCommandTopic(prefix_, entities_[i]);
    byTopic_[topic] = i;
    if (!c.Subscribe(topic)) log_(true, "cannot subscribe to " + topic);
  }
  log_(false, StrFormat("taking commands on %s/+/set (--allow-control)", prefix_.c_str()));
}

void HaCommands::Refuse(std::size_t entity, const std::string& payload, const std::string& why) {
  log_(true,
       StrFormat("command %s on %s refused: %s; nothing was sent", ShownPayload(payload).c_str(),
                 HaCommandTopic(prefix_, entities_[entity]).c_str(), why.c_str()));
  sayAgain_[entity] = true; // Home Assistant is told the value the instrument has
}

void HaCommands::Receive(const std::string& topic, const std::string& payload, bool retained) {
  const auto it = byTopic_.find(topic);
  if (it == byTopic_.end()) return; // a topic of ours it never subscribed to cannot come
  const std::size_t entity = it->second;
  if (retained) {
    // A retained command would be applied again at every connection.
    Refuse(entity, payload, "it is retained (publish commands without the retain flag)");
    return;
  }
  Setting setting;
  std::string why;
  if (!HaParseCommand(entities_[entity], payload, &setting, &why)) {
    Refuse(entity, payload, why);
    return;
  }
  if (waiting_.size() >= kMaxWaiting) {
    Refuse(entity, payload, StrFormat("%zu commands are waiting already", waiting_.size()));
    return;
  }
  waiting_.push_back({entity, payload, std::move(setting)});
}

void HaCommands::PublishState(MqttClient& c, std::size_t entity, const InstrumentStatus& st,
                              bool again) {
  const HaEntity& e = entities_[entity];
  const std::string topic = HaStateTopic(prefix_, e);
  const std::string state = HaControlState(e, st);
  if (topic.empty() || state.empty()) return;
  if (!again && state == published_[entity]) return;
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

bool HaCommands::ApplyNext(Session& s, MqttClient& c, const SettingHooks& hooks) {
  if (waiting_.empty()) return true;
  const Waiting w = std::move(waiting_.front());
  waiting_.pop_front();
  const std::string asked =
      ShownPayload(w.payload) + " on " + HaCommandTopic(prefix_, entities_[w.entity]);
  if (s.Stale()) {
    Refuse(w.entity, w.payload, "the instrument is down (" + s.StaleText() + ")");
    return true;
  }
  InstrumentStatus before;
  if (!s.Settle(&before)) return false;
  applying_ = w.entity;
  const SettingOutcome r = ApplySetting(s, w.setting, before, hooks);
  applying_ = kNone;
  switch (r.end) {
    case SettingEnd::Confirmed:
      log_(false, "command " + asked + ": " + r.what + ", confirmed");
      break;
    case SettingEnd::NotConfirmed: {
      const std::string now = HaControlState(entities_[w.entity], r.now);
      log_(true, StrFormat("command %s: %s, not confirmed: no status block reported it within "
                           "%.0f s%s",
                           asked.c_str(), r.what.c_str(), kConfirmWait,
                           now.empty() ? "" : ("; the instrument reports " + now).c_str()));
      break;
    }
    case SettingEnd::NotSent: // the setting's own reason says nothing was sent
      log_(true, "command " + asked + " refused: " + r.what);
      break;
    case SettingEnd::Lost:
    case SettingEnd::Interrupted: return false;
  }
  PublishState(c, w.entity, r.now, true);
  return true;
}

} // namespace cli
