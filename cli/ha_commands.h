// Home Assistant's commands to one instrument (--allow-control): the
// subscriptions to its control entities' command topics, the commands that
// came, waiting in order, each applied on the thread that owns the
// instrument's session as `set` applies it, and the control entities' states.
// Everything here runs on that one thread: the client hands its messages
// over while that thread services it.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/ha_entities.h"
#include "cli/mqtt.h"
#include "cli/setting.h"

namespace cli {

class HaCommands {
 public:
  using Log = std::function<void(bool trouble, const std::string& line)>;
  // At most this many commands wait: each may hold the instrument for the
  // confirmation's 5 s, so a flood is refused rather than queued for minutes.
  static constexpr std::size_t kMaxWaiting = 8;

  HaCommands(std::string prefix, Log log);
  // A command still waiting when the session ends is said not sent: none is
  // dropped without a word.
  ~HaCommands();
  HaCommands(const HaCommands&) = delete;
  HaCommands& operator=(const HaCommands&) = delete;

  // After each connection (a clean session): subscribes to each control
  // entity's own command topic, and every state goes out again.
  void Connected(MqttClient& c, int32_t deviceType);
  // The client's message handler: a command is checked at once, and a
  // malformed one refused (and logged) before it could wait.
  void Receive(const std::string& topic, const std::string& payload, bool retained);
  // Each control entity's state that changed since it was published, or
  // that a refusal asks to be said again.
  void PublishStates(MqttClient& c, const InstrumentStatus& st);
  bool waiting() const { return !waiting_.empty(); }
  // Applies the oldest waiting command on s: refused while the instrument
  // is down, else sent and confirmed as `set` does it; the outcome logged and
  // the entity's state published from what the instrument then reports.
  // false when the instrument was lost or the wait was cut short: the
  // command under way is said unconfirmed, and every one still waiting not
  // sent.
  bool ApplyNext(Session& s, MqttClient& c, const SettingHooks& hooks);

 private:
  struct Waiting {
    std::size_t entity;
    std::string payload;
    Setting setting;
  };
  // "PAYLOAD on TOPIC", as the log names a command.
  std::string Asked(std::size_t entity, const std::string& payload) const;
  void Refuse(std::size_t entity, const std::string& payload, const std::string& why);
  // Every waiting command said not sent, and forgotten.
  void DropWaiting();
  void PublishState(MqttClient& c, std::size_t entity, const InstrumentStatus& st, bool again);

  std::string prefix_;
  Log log_;
  std::vector<HaEntity> entities_; // the control ones
  std::map<std::string, std::size_t> byTopic_;
  std::deque<Waiting> waiting_;
  std::vector<std::string> published_; // by entity: the state last published
  std::vector<bool> sayAgain_;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t applying_ = kNone; // the entity whose command waits for its confirmation
};

} // namespace cli
