#include "cli/serve.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/journal.h"
#include "cli/message_text.h"
#include "cli/metrics.h"
#include "cli/notify.h"
#include "cli/options.h"
#include "cli/page.h"
#include "cli/serve_worker.h"
#include "cli/session.h"
#include "cli/station.h"
#include "cli/station_json.h"
#include "cli/station_log.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/strformat.h"
#include "text/texts.h"
#include "text/title.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

// A worker whose loop has not turned for this long is stuck (a read that
// never returns): the watchdog is then left to run out, and systemd restarts us.
constexpr double kStuckAfter = 60.0;
constexpr double kStatusEvery = 5.0;

std::string Dump(const nlohmann::json& j) {
  // A folder's name need not be UTF-8: such bytes are replaced, never fatal.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

class Scanner {
 public:
  // mqtt: the broker's settings, when --mqtt was given.
  // ended: a worker has ended (called on its thread).
  Scanner(const ServeArgs& a, Station& station, std::vector<ReadingSink> sinks,
          const MqttSettings* mqtt, std::function<void()> ended)
      : a_(a), station_(station), sinks_(std::move(sinks)), mqtt_(mqtt), ended_(std::move(ended)) {}

  void Look() {
    Reap();
    pending_ = false;
    for (const Candidate& c : Candidates()) {
      if (workers_.count(c.root)) continue;
      auto s = std::make_unique<Session>();
      VolumeReport r;
      if (!s->OpenVolume(c, &r)) {
        Say(c, r);
        // A volume that is not removable stays so; any other may turn into
        // an instrument (its files written, its lock freed) without a
        // change of the mount table.
        if (r.verdict != Verdict::NotRemovable) pending_ = true;
        continue;
      }
      said_.erase(c.root);
      InstrumentStatus st;
      if (!s->Settle(&st)) { // the session has said why
        pending_ = true;
        continue;
      }
      // The same instrument on another mount point: the old one is gone or stale.
      for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->second->serial() == st.serialNumber) {
          LogLine(LogLevel::Notice,
                  Text<CliText::ServeMoved>(std::to_string(st.serialNumber), it->first, c.root));
          it = workers_.erase(it); // leaves (the exit sequence) and joins
        } else {
          ++it;
        }
      }
      LogLine(LogLevel::Notice,
              Text<CliText::ServeServing>(Cp1251ToUtf8(BuildDeviceTitle(IdentityOf(st))), c.root));
      std::unique_ptr<MqttPublisher> pub;
      if (mqtt_)
        pub = std::make_unique<MqttPublisher>(
            a_.mqtt, *mqtt_, st.serialNumber, true, MqttPublisher::Pace::Elapsed,
            [](bool trouble, const std::string& line) {
              LogLine(trouble ? LogLevel::Warning : LogLevel::Info, line);
            });
      auto w = std::make_unique<InstrumentWorker>(std::move(s), st, station_, sinks_,
                                                  std::move(pub), ended_);
      if (!w->Start()) {
        LogLine(LogLevel::Error, Text<CliText::ServeNoThread>(c.root));
        pending_ = true;
        continue;
      }
      workers_[c.root] = std::move(w);
    }
  }

  void Reap() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->second->done())
        it = workers_.erase(it);
      else
        ++it;
    }
  }

  // Something is to be looked at again: a volume the last look found no
  // instrument on (but one that is not removable), or a worker that ended
  // since. Otherwise only a change of the mount table can bring news.
  bool Pending() const {
    if (pending_) return true;
    for (const auto& [root, w] : workers_)
      if (w->done()) return true;
    return false;
  }

  bool AllTurning() const {
    const Clock::time_point now = Clock::now();
    for (const auto& [root, w] : workers_)
      if (!w->done() && std::chrono::duration<double>(now - w->heartbeat()).count() > kStuckAfter)
        return false;
    return true;
  }

  // Every session ends with the exit sequence, in parallel.
  void LeaveAll() {
    for (auto& [root, w] : workers_) w->Leave();
    workers_.clear();
  }

 private:
  std::vector<Candidate> Candidates() const {
    if (a_.drives.empty()) {
      CliOptions scan;
      return cli::Candidates(scan);
    }
    std::vector<Candidate> out;
    for (const std::string& d : a_.drives) out.push_back({DriveRoot(d), false});
    return out;
  }

  // What a volume is, said once per change: a scan meets the same volumes
  // every few seconds.
  void Say(const Candidate& c, const VolumeReport& r) {
    const std::string what = DescribeVerdict(r);
    std::string& before = said_[c.root];
    if (before == what) return;
    before = what;
    // A scanned volume that is no instrument is the normal case; a named
    // folder or a busy instrument is worth a warning.
    const bool notable =
        !c.checkRemovable || r.verdict == Verdict::InUse || r.verdict == Verdict::LockFailed;
    if (!notable && r.verdict == Verdict::NotRemovable) return;
    LogLine(notable ? LogLevel::Warning : LogLevel::Info,
            Text<CliText::ServeVolumeSeen>(c.root, what, PlainSeconds(a_.scanEvery)));
  }

  static std::string PlainSeconds(double s) { return StrFormat("%g", s); }

  const ServeArgs& a_;
  Station& station_;
  std::vector<ReadingSink> sinks_;
  const MqttSettings* mqtt_;
  std::function<void()> ended_;
  bool pending_ = true;
  std::map<std::string, std::unique_ptr<InstrumentWorker>> workers_; // by root
  std::map<std::string, std::string> said_;
};

// What the main loop sleeps on between its deadlines: a worker that ended
// and the interrupt ring it, and the kernel marks a change of the mount
// table, so no deadline has to stand in for them.
class Doorbell {
 public:
  // mounts: also wake when a volume is mounted or unmounted (the scan).
  explicit Doorbell(bool mounts)
      : piped_(pipe2(ring_, O_NONBLOCK | O_CLOEXEC) == 0),
        mounts_(mounts ? open("/proc/self/mounts", O_RDONLY | O_CLOEXEC) : -1),
        wantMounts_(mounts),
        waker_([this] { Ring(); }) {}
  ~Doorbell() {
    for (int fd : {piped_ ? ring_[0] : -1, piped_ ? ring_[1] : -1, mounts_})
      if (fd >= 0) close(fd);
  }
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  // Without its pipe, or the mount table it was asked to watch, something
  // could happen unseen: the caller keeps its period then.
  bool Works() const { return piped_ && (mounts_ >= 0 || !wantMounts_); }

  void Ring() {
    const char b = 1;
    if (piped_) (void)!write(ring_[1], &b, 1); // a full pipe has rung already
  }

  // Until t (max: no deadline), a ring, a change of the mounts or the
  // interrupt; false once interrupted. *mountsChanged tells the third.
  bool WaitUntil(Clock::time_point t, bool* mountsChanged) {
    *mountsChanged = false;
    int ms = -1;
    if (t != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
      ms = static_cast<int>(std::clamp<long long>(left, 0, 24LL * 3600 * 1000));
    }
    pollfd fds[2] = {{piped_ ? ring_[0] : -1, POLLIN, 0}, {mounts_, POLLPRI, 0}};
    if (!Interrupted() && poll(fds, 2, ms) > 0) {
      char buf[64];
      if (fds[0].revents & POLLIN)
        while (read(ring_[0], buf, sizeof buf) > 0) {
        }
      // The kernel clears the mark as it reports it.
      *mountsChanged = (fds[1].revents & (POLLPRI | POLLERR)) != 0;
    }
    return !Interrupted();
  }

 private:
  int ring_[2] = {-1, -1};
  const bool piped_;
  const int mounts_;
  const bool wantMounts_;
  plat::InterruptWaker waker_; // last: it may ring as soon as it is registered
};

std::string StatusLine(const std::vector<InstrumentView>& views) {
  if (views.empty()) return Text<CliText::ServeStatusNone>();
  std::string s;
  for (const InstrumentView& v : views) {
    if (!s.empty()) s += "; ";
    const std::string serial = std::to_string(v.serial);
    s += v.up ? Text<CliText::ServeStatusUp>(serial) : Text<CliText::ServeStatusDown>(serial);
    if (v.blocks > 0) s += Text<CliText::ServeStatusAge>(StrFormat("%.0f", v.blockAge));
  }
  return s;
}

} // namespace

std::string ServeFooter() {
  return "Routes (GET and HEAD only):\n"
         "  /             the live page (updates itself twice a second)\n"
         "  /metrics      Prometheus text format 0.0.4, always in base units (Sv/s, Sv)\n"
         "  /status.json  the status --json object of each instrument, with \"station\"\n"
         "                (with --unit: \"unit\" and \"doseUnit\" name the units it holds)\n"
         "  /chart.json   each instrument's chart of the last hours (in --unit too)\n"
         "  /healthz      ok while the station runs\n"
         "The station never gives up on an instrument: one that is unplugged or stops writing new "
         "blocks is marked down and looked for again, also on another mount point (it is known by "
         "its serial). Only SIGINT or SIGTERM ends it (the exit sequence goes to every "
         "instrument), or a setting that cannot work (exit 2: a bad option, the port in use).\n"
         "Under systemd it speaks the notify protocol (READY=1, WATCHDOG=1, STATUS=, STOPPING=1) "
         "and its log lines carry the journal's level prefixes.\n\n"
         "Examples:\n"
         "  dosedesk-cli serve --listen 0.0.0.0:" +
         std::to_string(kDefaultHttpPort) +
         "\n"
         "  dosedesk-cli serve --alert-on-alarm --alert-lost-after 300 --alert-post "
         "https://ntfy.example.org/dosimeter\n"
         "  dosedesk-cli serve --unit mrem/h      # the page and the JSON in mrem/h and mrem\n"
         "  dosedesk-cli serve --mqtt homeassistant.local:8883 --mqtt-cafile ca.pem "
         "--mqtt-username dosedesk --mqtt-password-file /etc/dosedesk/mqtt-pass --allow-control\n"
         "  dosedesk-cli serve --alert-on-alarm --alert-webhook https://example.org/hook "
         "--alert-state /var/lib/dosedesk   # pending alerts survive a restart\n";
}

int RunServe(const ServeArgs& a) {
  // The session's own messages (an instrument lost, a write that failed)
  // are mostly trouble: the journal files them as warnings.
  if (LogToJournal()) SetMessagePrefix("<4>");
  std::string host;
  int port = 0;
  if (!ParseListen(a.listen, &host, &port)) {
    LogLine(LogLevel::Error, Text<CliText::ServeBadListen>(a.listen));
    return kExitUsage;
  }
  const Alerts::Log alertLog = [](bool trouble, const std::string& line) {
    LogLine(trouble ? LogLevel::Warning : LogLevel::Notice, line);
  };
  std::string error;
  AlertArgs alertArgs = a.alerts;
  // systemd's StateDirectory= names the service's own folder (the first of
  // a list, if several); outside the service nothing is kept unless asked.
  if (const char* state = std::getenv("STATE_DIRECTORY"))
    alertArgs.stateDirDefault = std::string(state).substr(0, std::string(state).find(':'));
  std::unique_ptr<Alerts> alerts = MakeAlerts(alertArgs, alertLog, &error);
  if (!error.empty()) {
    LogLine(LogLevel::Error, error);
    return kExitUsage;
  }
  if (alertArgs.test) return alerts->Test() ? kExitOk : kExitAlertNotSent;
  if (alerts && !alerts->Start()) return kExitUsage;
  std::vector<ReadingSink> sinks;
  if (alerts) {
    Alerts* al = alerts.get();
    sinks.push_back([al](const FreshReading& r) { al->Block(r.status, r.readAt); });
  }
  MqttSettings mqtt;
  if (a.mqtt.allowControl && a.mqtt.broker.empty()) {
    LogLine(LogLevel::Error, Text<CliText::AllowControlNeedsMqtt>());
    return kExitUsage;
  }
  if (!a.mqtt.broker.empty() && !MqttSettingsFrom(a.mqtt, &mqtt, &error)) {
    LogLine(LogLevel::Error, "--mqtt: " + error);
    return kExitUsage;
  }
  // The page, the JSON and the log in the unit asked for; /metrics, MQTT
  // and the alerts keep the instrument's, which other systems are set up for.
  const DoseUnit* unit = a.unit.empty() ? nullptr : FindDoseUnit(a.unit);
  std::unique_ptr<StationLog> rows;
  if (!a.log.empty()) {
    rows = std::make_unique<StationLog>(a.log, a.logFormat == "jsonl", a.logEvery, unit);
    if (!rows->Check(&error)) {
      LogLine(LogLevel::Error, "--log: " + error);
      return kExitUsage;
    }
    StationLog* r = rows.get();
    sinks.push_back([r](const FreshReading& reading) { r->Write(reading); });
  }
  Station station;
  station.SetStaleAfter(a.staleAfter);

  HttpServer http;
  std::vector<HttpRoute> routes = {
      {"/", "text/html; charset=utf-8", [&station] { return StationPage(station.Views()); }},
      {"/metrics", kMetricsContentType, [&station] { return MetricsText(station.Views()); }},
      {"/status.json", "application/json",
       [&station, unit] { return Dump(StationStatusJson(station.Views(), unit)); }},
      {"/chart.json", "application/json",
       [&station, unit] { return Dump(StationChartJson(station, unit)); }},
      {"/healthz", "text/plain; charset=utf-8", [] { return std::string("ok\n"); }},
  };
  if (!http.Start(host, port, std::move(routes), &error)) {
    LogLine(LogLevel::Error, error);
    return kExitUsage;
  }
  const std::string url = "http://" +
                          (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                          std::to_string(http.port()) + "/";
  LogLine(LogLevel::Notice, Text<CliText::ServeListening>(url));

  ServiceNotifier notifier;
  Doorbell bell(a.drives.empty());
  Scanner scanner(a, station, std::move(sinks), a.mqtt.broker.empty() ? nullptr : &mqtt,
                  [&bell] { bell.Ring(); });
  scanner.Look();
  notifier.Send("READY=1\nSTATUS=" + StatusLine(station.Views()));

  // Each deadline is kept only while it has work: with every instrument
  // served and nothing else to look at, no systemd to tell and no alerts,
  // the loop sleeps until a worker ends, the mounts change or the program
  // is stopped (an idle station's cost is its polls).
  constexpr Clock::time_point kNever = Clock::time_point::max();
  Clock::time_point nextScan = After(Clock::now(), a.scanEvery);
  Clock::time_point nextStatus = After(Clock::now(), kStatusEvery);
  Clock::time_point nextWatchdog = Clock::now();
  const double watchdog = notifier.watchdogInterval();
  while (!Interrupted()) {
    const Clock::time_point now = Clock::now();
    if (now >= nextScan) {
      scanner.Look();
      nextScan = After(Clock::now(), a.scanEvery);
    }
    if (watchdog > 0 && now >= nextWatchdog) {
      if (scanner.AllTurning()) notifier.Send("WATCHDOG=1");
      nextWatchdog = After(now, watchdog);
    }
    if (now >= nextStatus) {
      scanner.Reap();
      notifier.Send("STATUS=" + StatusLine(station.Views()));
      nextStatus = After(now, kStatusEvery);
    }
    if (alerts) alerts->Tick(); // a lost or stale instrument, and the reminders
    const bool pending = scanner.Pending();
    Clock::time_point wake = kNever;
    if (alerts || pending || !bell.Works()) wake = std::min(wake, nextScan);
    if (notifier.enabled()) wake = std::min(wake, nextStatus);
    if (watchdog > 0) wake = std::min(wake, nextWatchdog);
    bool mountsChanged = false;
    if (!bell.WaitUntil(wake, &mountsChanged)) break;
    // A worker that ended rang: its volume is looked at at once, then every
    // scanEvery while it is missing; so is a volume that came or went.
    if (mountsChanged || (!pending && scanner.Pending())) nextScan = Clock::now();
  }
  notifier.Send("STOPPING=1\nSTATUS=" + Text<CliText::ServeStatusStopping>());
  LogLine(LogLevel::Notice, Text<CliText::ServeStopping>());
  scanner.LeaveAll();
  http.Stop();
  if (alerts) alerts->Finish();
  return kExitOk;
}

} // namespace cli
