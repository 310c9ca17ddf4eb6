#include "cli/alert_queue.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "cli/alert_keep.h"
#include "cli/message_text.h"
#include "platform/strformat.h"
#include "platform/thread.h"

namespace cli {
namespace {

// The event by its names for scripts, as DOSEDESK_EVENT and DOSEDESK_REASON carry them.
std::string Describe(const AlertMessage& m) {
  const std::string id = std::to_string(m.id);
  if (m.event.reason.empty())
    return Text<CliText::AlertDescribed>(id, AlertKindName(m.event.kind), m.time);
  return Text<CliText::AlertDescribedWhy>(id, AlertKindName(m.event.kind), m.event.reason, m.time);
}

// A send's outcome, with what the sink said of it ("HTTP 200", "exit 1").
std::string WithDetail(std::string line, const std::string& detail) {
  return detail.empty() ? line : line + " (" + detail + ")";
}

const std::string& KeyOf(const AlertSink& s) { return s.key.empty() ? s.name : s.key; }

} // namespace

AlertDispatcher::AlertDispatcher(std::vector<AlertSink> sinks, AlertQueueConfig c, Log log)
    : c_(c), log_(std::move(log)) {
  for (AlertSink& s : sinks) {
    auto lane = std::make_unique<Lane>();
    lane->sink = std::move(s);
    lanes_.push_back(std::move(lane));
  }
}

AlertDispatcher::~AlertDispatcher() {
  {
    std::lock_guard<std::mutex> g(m_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& lane : lanes_)
    if (lane->worker.joinable()) lane->worker.join();
}

void AlertDispatcher::TakeBackKept() {
  std::vector<KeptAlerts> kept;
  std::string why;
  if (!LoadKeptAlerts(c_.keepFile, &kept, &why)) {
    log_(true, Text<CliText::AlertsKeptUnreadable>(c_.keepFile, why));
    kept.clear();
  }
  std::lock_guard<std::mutex> g(m_);
  for (KeptAlerts& k : kept) {
    Lane* lane = nullptr;
    for (auto& l : lanes_)
      if (KeyOf(l->sink) == k.sink) lane = l.get();
    if (!lane) {
      if (!k.messages.empty())
        log_(true, Text<CliText::AlertsKeptForGoneSink>(std::to_string(k.messages.size()), k.sink));
      continue;
    }
    // Bounded as the queue is: the newest ones, in their order.
    const std::size_t cap = std::max<std::size_t>(c_.capacity, 1);
    const std::size_t skip = k.messages.size() > cap ? k.messages.size() - cap : 0;
    for (std::size_t i = 0; i < k.messages.size(); ++i) {
      lastKeptId_ = std::max(lastKeptId_, k.messages[i].id);
      if (i >= skip) lane->queue.push_back(std::move(k.messages[i]));
    }
    if (!lane->queue.empty())
      log_(false, Text<CliText::AlertsKeptRestored>(std::to_string(lane->queue.size()),
                                                    lane->sink.name));
  }
  Keep(); // what was dropped above is gone from the file too
}

void AlertDispatcher::Keep() {
  if (c_.keepFile.empty()) return;
  std::vector<KeptAlerts> lanes;
  for (const auto& l : lanes_)
    lanes.push_back({KeyOf(l->sink), {l->queue.begin(), l->queue.end()}});
  std::string why;
  if (!SaveKeptAlerts(c_.keepFile, lanes, &why)) {
    // Said once a streak: a full disk must not fill the journal too.
    if (!keepFailing_) log_(true, Text<CliText::AlertsKeepFailed>(c_.keepFile, why));
    keepFailing_ = true;
    return;
  }
  if (keepFailing_) log_(false, Text<CliText::AlertsKeptAgain>(c_.keepFile));
  keepFailing_ = false;
}

bool AlertDispatcher::Start() {
  if (!c_.keepFile.empty()) {
    // Two programs keeping their queues in one file would each overwrite the
    // other's with their own at every change.
    const std::string folder = std::filesystem::path(c_.keepFile).parent_path().string();
    switch (keepLock_.Take(folder.empty() ? "." : folder)) {
      case plat::LockOutcome::Held:
        break;
      case plat::LockOutcome::InUse:
        log_(true, Text<CliText::AlertStateInUse>(folder));
        return false;
      case plat::LockOutcome::Unavailable:
        log_(true, Text<CliText::AlertStateNotLocked>(folder, keepLock_.error()));
        break;
    }
    TakeBackKept();
  }
  for (auto& lane : lanes_) {
    Lane* l = lane.get();
    if (!plat::StartThread(l->worker, [this, l] { Work(*l); })) {
      log_(true, Text<CliText::AlertWorkerNotStarted>(l->sink.name));
      return false;
    }
  }
  return true;
}

bool AlertDispatcher::Attempt(const AlertSink& sink, const AlertMessage& m) {
  std::string detail;
  const bool ok = sink.send(m, &detail);
  log_(!ok, WithDetail(ok ? Text<CliText::AlertSent>(Describe(m), sink.name)
                          : Text<CliText::AlertSendFailed>(Describe(m), sink.name),
                       detail));
  return ok;
}

void AlertDispatcher::Post(const AlertMessage& m) {
  {
    std::lock_guard<std::mutex> g(m_);
    for (auto& lane : lanes_) {
      // The one exception to "never lost": a sink down for so long that
      // its queue is full. The oldest goes, and the log says which.
      if (lane->queue.size() >= std::max<std::size_t>(c_.capacity, 1)) {
        log_(true, Text<CliText::AlertDropped>(Describe(lane->queue.front()), lane->sink.name,
                                               std::to_string(c_.capacity)));
        lane->queue.pop_front();
      }
      lane->queue.push_back(m);
    }
    Keep(); // on disk before anyone is told it was queued
  }
  cv_.notify_all();
}

void AlertDispatcher::Work(Lane& lane) {
  double backoff = c_.firstBackoff;
  std::unique_lock<std::mutex> lk(m_);
  for (;;) {
    cv_.wait(lk, [&] { return stop_ || !lane.queue.empty(); });
    if (stop_) return;
    const AlertMessage m = lane.queue.front();
    lane.busy = true;
    lk.unlock();
    const bool ok = Attempt(lane.sink, m);
    lk.lock();
    lane.busy = false;
    if (ok) {
      // The front may have been dropped meanwhile by a full queue.
      if (!lane.queue.empty() && lane.queue.front().id == m.id) {
        lane.queue.pop_front();
        Keep();
      }
      backoff = c_.firstBackoff;
      cv_.notify_all(); // Finish waits for the queues to empty
      continue;
    }
    log_(true, Text<CliText::AlertRetryIn>(lane.sink.name, StrFormat("%g", backoff),
                                           std::to_string(lane.queue.size())));
    cv_.wait_for(lk, std::chrono::duration<double>(backoff), [&] { return stop_; });
    backoff = std::min(backoff * 2, c_.maxBackoff);
  }
}

std::size_t AlertDispatcher::Pending() const {
  std::lock_guard<std::mutex> g(m_);
  std::size_t n = 0;
  for (const auto& lane : lanes_) n += lane->queue.size();
  return n;
}

bool AlertDispatcher::Finish(double seconds) {
  std::unique_lock<std::mutex> lk(m_);
  cv_.wait_for(lk, std::chrono::duration<double>(seconds), [&] {
    for (const auto& lane : lanes_)
      if (!lane->queue.empty()) return false;
    return true;
  });
  stop_ = true;
  bool all = true;
  for (const auto& lane : lanes_) {
    for (const AlertMessage& m : lane->queue) {
      // A send under way at the deadline may still go through: say "maybe".
      const bool inFlight = lane->busy && &m == &lane->queue.front();
      if (!c_.keepFile.empty() && !keepFailing_)
        log_(true, Text<CliText::AlertKeptAtEnd>(Describe(m), lane->sink.name, c_.keepFile));
      else
        log_(true, inFlight ? Text<CliText::AlertInFlightAtEnd>(Describe(m), lane->sink.name)
                            : Text<CliText::AlertNotSentAtEnd>(Describe(m), lane->sink.name));
      all = false;
    }
  }
  lk.unlock();
  cv_.notify_all();
  for (auto& lane : lanes_)
    if (lane->worker.joinable()) lane->worker.join();
  return all;
}

bool AlertDispatcher::SendOnce(const AlertMessage& m) {
  bool all = true;
  for (auto& lane : lanes_) all = Attempt(lane->sink, m) && all;
  return all;
}

} // namespace cli
