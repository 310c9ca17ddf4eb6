// Alerts as a command runs them: the --alert-* options, the rules fed with
// each fresh whole block, and the dispatcher that takes the messages to the
// sinks. watch and serve share it. The sinks need libcurl and POSIX
// processes: the Windows build has no alerts and says so in --help.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/alert_queue.h"
#include "cli/alert_rules.h"
#include "link/status.h"

namespace CLI {
class App;
}

namespace cli {

struct AlertArgs {
  bool onAlarm = false;
  std::string above, clearBelow; // numbers; empty: not given
  double meanSeconds = 60;
  double clearAfter = 60;
  std::string meanMode = "gamma";
  double remindMinutes = 0;
  double lostAfter = 0;
  std::vector<std::string> commands;
  double commandTimeout = 10;
  std::vector<std::string> webhooks, posts;
  std::string secretFile, secretHeader = "Authorization";
  std::string cafile;
  std::string smtp, mailFrom, smtpUser, smtpPasswordFile;
  std::vector<std::string> mailTo;
  std::size_t queue = 1000;
  std::string stateDir; // --alert-state: where the pending messages are kept ("": not kept)
  std::string stateDirDefault; // where they are kept without --alert-state (serve: systemd's folder)
  double drain = 30;
  bool test = false;
};

// Adds the --alert-* options to a command (in the Windows build: a note).
void AddAlertOptions(CLI::App* cmd, AlertArgs* a);

class Alerts {
 public:
  using Log = AlertDispatcher::Log;
  Alerts(const AlertRuleConfig& rules, std::vector<AlertSink> sinks, const AlertQueueConfig& q,
         double drainSeconds, Log log);
  ~Alerts() { Finish(); } // every way out lets the queues drain first
  Alerts(const Alerts&) = delete;
  Alerts& operator=(const Alerts&) = delete;

  // Takes back the messages kept from the last run and starts the sinks' workers.
  bool Start() {
    if (!dispatcher_.Start()) return false;
    std::lock_guard<std::mutex> g(m_);
    nextId_ = std::max(nextId_, dispatcher_.LastKeptId() + 1); // the log tells old from new
    return true;
  }
  // A fresh whole block, read at pcTime. Each instrument (by its serial)
  // has episodes of its own; any thread may call these.
  void Block(const InstrumentStatus& st, const std::string& pcTime);
  // Between blocks: the lost alerts and the reminders of every instrument met.
  void Tick();
  // The command ends on a lost instrument: the lost alert goes out now,
  // when one is set up, however long the instrument has been gone.
  void EndLost();
  // Lets the queues drain (bounded) and stops; false when a message was left.
  bool Finish();
  // --alert-test: one message to every sink, now; true when all took it.
  bool Test();

 private:
  struct Instrument {
    AlertRules rules;
    nlohmann::json last; // the status object of its last fresh block
    int language = 1; // the instrument's, for the words its alerts carry
  };
  void Post(const AlertEvent& e, const Instrument& in); // under m_
  double Now() const;

  AlertRuleConfig config_;
  AlertDispatcher dispatcher_;
  double drain_;
  Log log_;
  std::mutex m_;
  std::map<int, Instrument> instruments_; // by serial
  unsigned long long nextId_ = 1;
  std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
  bool finished_ = false;
};

// From the options: nullptr without alerts (and *error empty), or on a
// setting that cannot work (*error says why). Warns through log when a
// secret file is readable by others.
std::unique_ptr<Alerts> MakeAlerts(const AlertArgs& a, const Alerts::Log& log, std::string* error);

// The usual log: a line on standard error.
void AlertLogToStderr(bool trouble, const std::string& line);

} // namespace cli
