/*
 * Turns status blocks and the passing of time into alert messages for the dispatcher. Block feeds
 * a sample to the rules of that serial number, Tick gives the time to each instrument met so far,
 * and Post wraps every resulting event with an id, the PC time, the last status and the language.
 * Block, Tick and EndLost hold m_ while they use the instruments. Rule times are seconds on a
 * steady clock, so setting the PC's clock does not disturb them.
 */
#include "cli/alerts.h"

#include "cli/console.h"
#include "cli/message_text.h"
#include "cli/pc_time.h"
#include "cli/reading.h"
#include "cli/status_json.h"
#include "display/evaluate.h"

namespace cli {

void AlertLogToStderr(bool, const std::string& line) { Message(line); }

Alerts::Alerts(const AlertRuleConfig& rules, std::vector<AlertSink> sinks,
               const AlertQueueConfig& q, double drainSeconds, Log log)
    : config_(rules),
      dispatcher_(std::move(sinks), q, log),
      drain_(drainSeconds),
      log_(std::move(log)) {}

double Alerts::Now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
}

void Alerts::Post(const AlertEvent& e, const Instrument& in) {
  AlertMessage m;
  m.id = nextId_++;
  m.event = e;
  m.time = PcTimeNow();
  m.status = in.last;
  m.language = in.language;
  dispatcher_.Post(m);
}

void Alerts::Block(const InstrumentStatus& st, const std::string& pcTime) {
  std::lock_guard<std::mutex> g(m_);
  // An existing entry is left as it is, so a running episode survives; only a new serial gets
  // fresh rules.
  Instrument& in =
      instruments_.try_emplace(st.serialNumber, Instrument{AlertRules(config_), {}}).first->second;
  // Stored before Observe, so that an event carries the block that caused it.
  in.last = StatusJson(st, pcTime);
  in.language = st.language == 0 ? 0 : 1;
  const ReadingSourceRow src = ReadingSource(st);
  AlertSample s;
  s.t = Now();
  s.mode = st.mode;
  s.valid = src.valid;
  s.value = src.value;
  s.alarm = ShowReading(st).alarm;
  for (const AlertEvent& e : in.rules.Observe(s)) Post(e, in);
}

void Alerts::Tick() {
  std::lock_guard<std::mutex> g(m_);
  const double now = Now();
  for (auto& [serial, in] : instruments_)
    for (const AlertEvent& e : in.rules.Tick(now)) Post(e, in);
}

void Alerts::EndLost() {
  if (config_.lostAfterSeconds <= 0) return;
  std::lock_guard<std::mutex> g(m_);
  for (auto& [serial, in] : instruments_) {
    // Its lost alert has gone out already.
    if (in.rules.lost()) continue;
    Post(AlertEvent(AlertKind::Lost, "lost", Now()), in);
  }
}

bool Alerts::Finish() {
  // The destructor calls this again after an explicit Finish.
  if (finished_) return true;
  finished_ = true;
  if (dispatcher_.Pending() > 0) log_(false, Text<CliText::AlertsDraining>(PlainDecimal(drain_)));
  return dispatcher_.Finish(drain_);
}

bool Alerts::Test() {
  AlertMessage m;
  m.id = nextId_++;
  m.event.kind = AlertKind::Test;
  m.event.reason = "test";
  m.time = PcTimeNow();
  m.language = MessageLanguage(); // no instrument to follow
  return dispatcher_.SendOnce(m);
}

} // namespace cli
