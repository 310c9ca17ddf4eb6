#include "cli/alerts.h"

#include "cli/console.h"
#include "cli/pc_time.h"
#include "cli/reading.h"
#include "cli/status_json.h"
#include "display/evaluate.h"

namespace cli {

void AlertLogToStderr(const std::string& line) { Message(line); }

Alerts::Alerts(const AlertRuleConfig& rules, std::vector<AlertSink> sinks,
               const AlertQueueConfig& q, double drainSeconds, Log log)
    : rules_(rules),
      dispatcher_(std::move(sinks), q, log),
      drain_(drainSeconds),
      lostAlert_(rules.lostAfterSeconds > 0),
      log_(std::move(log)) {}

double Alerts::Now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
}

void Alerts::Post(const AlertEvent& e) {
  AlertMessage m;
  m.id = nextId_++;
  m.event = e;
  m.time = PcTimeNow();
  m.status = last_;
  dispatcher_.Post(m);
}

void Alerts::Block(const InstrumentStatus& st, const std::string& pcTime) {
  last_ = StatusJson(st, pcTime);
  const ReadingSourceRow src = ReadingSource(st);
  AlertSample s;
  s.t = Now();
  s.mode = st.mode;
  s.valid = src.valid;
  s.value = src.value;
  s.alarm = ShowReading(st).alarm;
  for (const AlertEvent& e : rules_.Observe(s)) Post(e);
}

void Alerts::Tick() {
  for (const AlertEvent& e : rules_.Tick(Now())) Post(e);
}

void Alerts::EndLost() {
  if (!lostAlert_ || rules_.lost()) return;
  AlertEvent e;
  e.kind = AlertKind::Lost;
  e.reason = "lost";
  e.t = Now();
  Post(e);
}

bool Alerts::Finish() {
  if (finished_) return true;
  finished_ = true;
  if (dispatcher_.Pending() > 0)
    log_("alerts: waiting up to " + PlainDecimal(drain_) + " s for the pending messages");
  return dispatcher_.Finish(drain_);
}

bool Alerts::Test() {
  AlertMessage m;
  m.id = nextId_++;
  m.event.kind = AlertKind::Test;
  m.event.reason = "test";
  m.time = PcTimeNow();
  m.status = last_;
  return dispatcher_.SendOnce(m);
}

} // namespace cli
