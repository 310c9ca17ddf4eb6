// When an alert is due: episodes of a high reading (the instrument's own
// alarm, or the mean of the last seconds above a value) with hysteresis, and
// the instrument lost for too long. No I/O and no clock of its own: the
// caller hands in fresh whole blocks and the time, so every rule is a test
// away from a table of readings.
#pragma once
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace cli {

struct AlertRuleConfig {
  bool onInstrumentAlarm = false; // the instrument's (the window's) alarm state starts an episode
  bool meanRule = false; // the mean of the last meanSeconds above `above` starts one
  int meanMode = 1; // the mode whose readings the mean is taken of (gamma)
  double above = 0;
  double clearBelow = 0; // at most `above`
  double meanSeconds = 60;
  // An episode ends only after the triggers have stayed clear this long:
  // a reading that hovers at the threshold makes one episode, not many.
  double clearSeconds = 60;
  double reminderSeconds = 0; // 0: no reminders
  double lostAfterSeconds = 0; // 0: a lost instrument is no alert
};

// One fresh whole status block.
struct AlertSample {
  double t = 0; // seconds on a monotonic clock
  int mode = 0;
  bool valid = false; // the mode has a reading (value)
  double value = 0;
  bool alarm = false; // the alarm state as the window shows it
};

enum class AlertKind { Start, Reminder, End, Lost, Back, Test };
const char* AlertKindName(AlertKind k); // "start", "reminder", "end", "lost", "back", "test"

struct AlertEvent {
  AlertEvent() = default;
  AlertEvent(AlertKind k, std::string why, double at, bool withMean = false, double m = 0)
      : kind(k), reason(std::move(why)), mean(m), hasMean(withMean), t(at) {}
  AlertKind kind = AlertKind::Start;
  // What holds the episode: "alarm", "mean", "alarm+mean"; "lost" for Lost/Back.
  std::string reason;
  double mean = 0; // the mean rule's mean, when hasMean
  bool hasMean = false;
  double t = 0;
};

class AlertRules {
 public:
  explicit AlertRules(const AlertRuleConfig& c) : c_(c) {}
  // A fresh whole block. The events it makes, in order.
  std::vector<AlertEvent> Observe(const AlertSample& s);
  // Time passing without a block: the lost alert and the reminders.
  std::vector<AlertEvent> Tick(double now);

  bool inEpisode() const { return inEpisode_; }
  bool lost() const { return lost_; }

 private:
  struct Point {
    double t, v;
  };
  bool MeanNow(double t, double* mean) const;
  void Remind(double now, std::vector<AlertEvent>* out);

  AlertRuleConfig c_;
  std::deque<Point> window_; // the mean mode's readings of the last meanSeconds
  double sum_ = 0;
  double modeSince_ = -1; // when the mean mode's readings began (-1: not in it)
  bool inEpisode_ = false;
  std::string reason_;
  double clearSince_ = -1; // since when every trigger has been clear (-1: not clear)
  double lastMessage_ = 0;
  bool seen_ = false; // a block has been observed
  double lastBlock_ = 0;
  bool lost_ = false;
};

} // namespace cli
