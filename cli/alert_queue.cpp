#include "cli/alert_queue.h"

#include <algorithm>
#include <chrono>

#include "platform/strformat.h"
#include "platform/thread.h"

namespace cli {
namespace {

std::string Describe(const AlertMessage& m) {
  return StrFormat("#%llu %s", m.id, AlertKindName(m.event.kind)) +
         (m.event.reason.empty() ? std::string() : " (" + m.event.reason + ")") + " of " + m.time;
}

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

bool AlertDispatcher::Start() {
  for (auto& lane : lanes_) {
    Lane* l = lane.get();
    if (!plat::StartThread(l->worker, [this, l] { Work(*l); })) {
      log_(true, "alert: the worker for " + l->sink.name + " did not start");
      return false;
    }
  }
  return true;
}

bool AlertDispatcher::Attempt(const AlertSink& sink, const AlertMessage& m) {
  std::string detail;
  const bool ok = sink.send(m, &detail);
  log_(!ok, "alert " + Describe(m) + " to " + sink.name + ": " + (ok ? "sent" : "failed") +
                (detail.empty() ? std::string() : " (" + detail + ")"));
  return ok;
}

void AlertDispatcher::Post(const AlertMessage& m) {
  {
    std::lock_guard<std::mutex> g(m_);
    for (auto& lane : lanes_) {
      // The one exception to "never lost": a sink down for so long that
      // its queue is full. The oldest goes, and the log says which.
      if (lane->queue.size() >= std::max<std::size_t>(c_.capacity, 1)) {
        log_(true, "alert " + Describe(lane->queue.front()) + " to " + lane->sink.name +
                       ": dropped unsent, the queue of " + std::to_string(c_.capacity) +
                       " is full");
        lane->queue.pop_front();
      }
      lane->queue.push_back(m);
    }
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
      if (!lane.queue.empty() && lane.queue.front().id == m.id) lane.queue.pop_front();
      backoff = c_.firstBackoff;
      cv_.notify_all(); // Finish waits for the queues to empty
      continue;
    }
    log_(true,
         StrFormat("alert: %s will be tried again in %g s (%llu pending)", lane.sink.name.c_str(),
                   backoff, static_cast<unsigned long long>(lane.queue.size())));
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
      log_(true, "alert " + Describe(m) + " to " + lane->sink.name +
                     (inFlight ? ": still being sent at the end, outcome unknown"
                               : ": not sent, the program ended"));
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
