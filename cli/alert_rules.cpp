#include "cli/alert_rules.h"

namespace cli {

const char* AlertKindName(AlertKind k) {
  switch (k) {
    case AlertKind::Start: return "start";
    case AlertKind::Reminder: return "reminder";
    case AlertKind::End: return "end";
    case AlertKind::Lost: return "lost";
    case AlertKind::Back: return "back";
    case AlertKind::Test: return "test";
  }
  return "?";
}

bool AlertRules::MeanNow(double t, double* mean) const {
  // Only once the readings cover the whole span: the first block after a
  // start or a mode change is not "the mean of the last N seconds".
  if (window_.empty() || modeSince_ < 0 || t - modeSince_ < c_.meanSeconds) return false;
  *mean = sum_ / static_cast<double>(window_.size());
  return true;
}

void AlertRules::Remind(double now, std::vector<AlertEvent>* out) {
  // Only while a trigger holds: not while the readings are on their way
  // to the end, nor while nothing new is known.
  if (!inEpisode_ || lost_ || clearSince_ >= 0 || c_.reminderSeconds <= 0) return;
  if (now - lastMessage_ < c_.reminderSeconds) return;
  lastMessage_ = now;
  out->emplace_back(AlertKind::Reminder, reason_, now);
}

std::vector<AlertEvent> AlertRules::Observe(const AlertSample& s) {
  std::vector<AlertEvent> out;
  seen_ = true;
  lastBlock_ = s.t;
  if (lost_) {
    lost_ = false;
    clearSince_ = -1; // an episode ends on fresh readings only, never across the gap
    out.emplace_back(AlertKind::Back, "lost", s.t);
  }

  double mean = 0;
  bool hasMean = false;
  if (c_.meanRule) {
    if (s.valid && s.mode == c_.meanMode) {
      if (modeSince_ < 0) modeSince_ = s.t;
      window_.push_back({s.t, s.value});
      sum_ += s.value;
      while (!window_.empty() && window_.front().t < s.t - c_.meanSeconds) {
        sum_ -= window_.front().v;
        window_.pop_front();
      }
      // The running sum drifts by rounding over months: start it afresh
      // whenever the window empties down to one reading.
      if (window_.size() == 1) sum_ = window_.front().v;
      hasMean = MeanNow(s.t, &mean);
    } else {
      // Another mode's readings are in another unit: the mean starts over
      // when its mode comes back.
      window_.clear();
      sum_ = 0;
      modeSince_ = -1;
    }
  }

  const bool alarmOn = c_.onInstrumentAlarm && s.alarm;
  const bool meanOn = hasMean && mean > c_.above;
  // Clear: the alarm is off and the mean is below the lower value. A mean
  // not known (another mode) keeps an episode as it is.
  const bool alarmClear = !c_.onInstrumentAlarm || !s.alarm;
  const bool meanClear = !c_.meanRule || (hasMean && mean < c_.clearBelow);

  if (!inEpisode_) {
    if (alarmOn || meanOn) {
      inEpisode_ = true;
      reason_ = alarmOn && meanOn ? "alarm+mean" : alarmOn ? "alarm" : "mean";
      clearSince_ = -1;
      lastMessage_ = s.t;
      out.emplace_back(AlertKind::Start, reason_, s.t, hasMean, mean);
    }
    return out;
  }

  if (alarmClear && meanClear) {
    if (clearSince_ < 0) clearSince_ = s.t;
    if (s.t - clearSince_ >= c_.clearSeconds) {
      inEpisode_ = false;
      clearSince_ = -1;
      out.emplace_back(AlertKind::End, reason_, s.t, hasMean, mean);
      return out;
    }
  } else {
    clearSince_ = -1;
  }
  Remind(s.t, &out);
  return out;
}

std::vector<AlertEvent> AlertRules::Tick(double now) {
  std::vector<AlertEvent> out;
  if (!seen_) {
    // Nothing read yet: the lost time counts from the start of watching.
    seen_ = true;
    lastBlock_ = now;
  }
  if (!lost_ && c_.lostAfterSeconds > 0 && now - lastBlock_ >= c_.lostAfterSeconds) {
    lost_ = true;
    out.emplace_back(AlertKind::Lost, "lost", now);
  }
  Remind(now, &out);
  return out;
}

} // namespace cli
