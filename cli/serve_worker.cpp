#include "cli/serve_worker.h"

#include "cli/journal.h"
#include "cli/message_text.h"
#include "cli/pc_time.h"
#include "cli/setting.h"
#include "platform/thread.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

} // namespace

InstrumentWorker::InstrumentWorker(std::unique_ptr<Session> session, const InstrumentStatus& first,
                                   Station& station, std::vector<ReadingSink> sinks,
                                   std::unique_ptr<MqttPublisher> publisher,
                                   std::function<void()> ended)
    : session_(std::move(session)),
      first_(first),
      station_(station),
      sinks_(std::move(sinks)),
      publisher_(std::move(publisher)),
      ended_(std::move(ended)),
      serial_(first.serialNumber),
      root_(session_->root()) {
  heartbeat_.store(Clock::now().time_since_epoch().count());
}

InstrumentWorker::~InstrumentWorker() {
  Leave();
  Join();
}

bool InstrumentWorker::Start() {
  // The first block is known before the thread runs: the station shows the
  // instrument from the moment it is found.
  station_.Connected(serial_, root_);
  station_.Read(serial_, first_, true, PcTimeIso(session_->Newest().readAtWall));
  return plat::StartThread(thread_, [this] { Run(); });
}

void InstrumentWorker::Join() {
  if (thread_.joinable()) thread_.join();
}

Clock::time_point InstrumentWorker::heartbeat() const {
  return Clock::time_point(Clock::duration(heartbeat_.load()));
}

void InstrumentWorker::Run() {
  Session& s = *session_;
  s.set_stale_after(station_.staleAfter());
  Reading newest = s.Newest();
  uint64_t shown = newest.serial; // the block Start handed on
  InstrumentStatus prev = newest.status;
  std::string readAt = PcTimeIso(newest.readAtWall);
  bool stale = false, lost = false;
  for (const ReadingSink& sink : sinks_) sink({serial_, prev, readAt});
  const auto ending = [&] { return Interrupted() || leave_.load(); };
  // The broker is serviced while the next poll waits. A station keeps its
  // instruments online while they are stale (the page marks them down), and
  // its publishers keep trying after a refusal.
  const auto serveUntil = [&](Clock::time_point t) {
    while (publisher_ && Clock::now() < t && !ending())
      (void)publisher_->ServiceUntil(t, newest, false);
    return !ending();
  };
  // Each poll's block to the station, and a new one to the sinks.
  const auto handOn = [&] {
    heartbeat_.store(Clock::now().time_since_epoch().count());
    newest = s.Newest();
    const bool fresh = newest.serial != shown;
    if (fresh) {
      // A new complete block: the row's time is when it was read.
      shown = newest.serial;
      prev = newest.status;
      readAt = PcTimeIso(newest.readAtWall);
      if (stale) {
        LogLine(LogLevel::Notice, Text<CliText::ServeWritesAgain>(std::to_string(serial_), root_));
        stale = false;
      }
    } else if (!stale && s.Stale()) {
      // Still polled: the instrument is there, but what it shows is old.
      LogLine(LogLevel::Warning,
              Text<CliText::ServeMarkedDown>(std::to_string(serial_), s.StaleText()));
      stale = true;
    }
    station_.Read(serial_, newest.status, fresh, readAt);
    if (fresh)
      for (const ReadingSink& sink : sinks_) sink({serial_, prev, readAt});
  };
  // A command from the broker waits for its confirmation as the loop would:
  // polled at the pace, the broker served, every block handed on.
  SettingHooks hooks;
  hooks.waitUntil = serveUntil;
  hooks.polled = handOn;
  for (;;) {
    heartbeat_.store(Clock::now().time_since_epoch().count());
    if (leave_.load()) break;
    serveUntil(s.NextPollAllowed());
    if (publisher_ && !ending()) publisher_->ApplyCommands(s, hooks); // a loss shows in the poll
    if (leave_.load()) break;
    const BlockWait w = s.Poll();
    if (w == BlockWait::Lost) lost = true;
    if (w == BlockWait::Lost || w == BlockWait::Interrupted) break;
    handOn();
  }
  if (lost) {
    LogLine(LogLevel::Warning, Text<CliText::ServeDown>(std::to_string(serial_), root_));
  }
  if (publisher_) publisher_->Offline(); // "offline" while it is down
  s.Close(); // the exit sequence (nothing to do after a loss)
  station_.Disconnected(serial_, lost);
  done_.store(true);
  if (ended_) ended_();
}

} // namespace cli
