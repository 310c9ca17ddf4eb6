#include "cli/serve_worker.h"

#include "cli/journal.h"
#include "cli/pc_time.h"
#include "platform/thread.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

} // namespace

bool IsNewBlock(const InstrumentStatus& a, const InstrumentStatus& b) {
  return a.clockHour != b.clockHour || a.clockMinute != b.clockMinute ||
         a.clockSecond != b.clockSecond || a.clockDay != b.clockDay ||
         a.measureTime != b.measureTime || a.mode != b.mode || a.dose != b.dose ||
         a.doseRate != b.doseRate || a.countRate != b.countRate || a.alphaFlux != b.alphaFlux ||
         a.betaFlux != b.betaFlux || a.statError != b.statError;
}

InstrumentWorker::InstrumentWorker(std::unique_ptr<Session> session, const InstrumentStatus& first,
                                   Station& station, std::vector<ReadingSink> sinks)
    : session_(std::move(session)),
      first_(first),
      station_(station),
      sinks_(std::move(sinks)),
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
  station_.Read(serial_, first_, true, PcTimeNow());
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
  const double staleAfter = station_.staleAfter();
  InstrumentStatus prev = first_, st = first_;
  Clock::time_point lastNew = Clock::now();
  bool stale = false;
  auto handOn = [&](const InstrumentStatus& block, bool fresh) {
    const std::string at = PcTimeNow();
    station_.Read(serial_, block, fresh, at);
    if (!fresh) return;
    const FreshReading r{serial_, block, at};
    for (const ReadingSink& sink : sinks_) sink(r);
  };
  for (const ReadingSink& sink : sinks_) sink({serial_, st, PcTimeNow()});
  bool lost = false;
  for (;;) {
    heartbeat_.store(Clock::now().time_since_epoch().count());
    if (leave_.load()) break;
    if (!s.Fresh(&st)) {
      lost = s.lost(); // else interrupted
      break;
    }
    const bool fresh = IsNewBlock(prev, st);
    if (fresh) {
      prev = st;
      lastNew = Clock::now();
      if (stale) {
        LogLine(LogLevel::Notice, "instrument " + std::to_string(serial_) + " on " + root_ +
                                      " writes new blocks again");
        stale = false;
      }
    } else if (!stale && Seconds(Clock::now() - lastNew) > staleAfter) {
      // Still polled: the instrument is there, but what it shows is old.
      LogLine(LogLevel::Warning, "instrument " + std::to_string(serial_) + " on " + root_ +
                                     ": no new block for " + std::to_string(int(staleAfter)) +
                                     " s; marked down until it writes one");
      stale = true;
    }
    handOn(st, fresh);
  }
  if (lost) {
    LogLine(LogLevel::Warning, "instrument " + std::to_string(serial_) + " on " + root_ +
                                   " is down; looking for it again");
  }
  s.Close(); // the exit sequence (nothing to do after a loss)
  station_.Disconnected(serial_, lost);
  done_.store(true);
}

} // namespace cli
