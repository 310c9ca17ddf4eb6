// Alerts on their way to the sinks, never lost quietly: each sink has its
// own bounded queue and its own worker, so a sink that hangs or is down
// holds back only its own messages. A failed send is retried with backoff
// and the messages behind it wait, so each sink gets them in order; every
// attempt is logged with its outcome.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/alert_message.h"
#include "platform/drive_lock.h"

namespace cli {

// A place alerts go. send gives true when the sink took the message; detail
// says what happened ("HTTP 200", "exit 3", "timed out after 10 s").
struct AlertSink {
  std::string name; // for the log: never a secret
  std::function<bool(const AlertMessage&, std::string* detail)> send;
  // What its kept messages are filed under across runs: its kind and
  // target in no language, never a secret ("" : the name).
  std::string key = "";
};

struct AlertQueueConfig {
  std::size_t capacity = 1000; // messages kept per sink while it is down
  double firstBackoff = 1; // s; doubles after each failure
  double maxBackoff = 300; // s
  // The file the pending messages are kept in between runs (cli/alert_keep.h);
  // "": in memory only.
  std::string keepFile;
};

class AlertDispatcher {
 public:
  // trouble: a failure or a loss (a warning in the journal), else news.
  using Log = std::function<void(bool trouble, const std::string&)>;
  AlertDispatcher(std::vector<AlertSink> sinks, AlertQueueConfig c, Log log);
  ~AlertDispatcher(); // stops at once; Finish first to let the queues drain
  AlertDispatcher(const AlertDispatcher&) = delete;
  AlertDispatcher& operator=(const AlertDispatcher&) = delete;

  // Takes the keep file's folder (one program's pending messages per
  // folder), takes back the messages kept from the last run (each sink's,
  // before any new one), then starts one worker per sink; false (and a log
  // line) when another program keeps its messages there or a worker did not
  // start.
  bool Start();
  // The highest id of a message taken back (0: none), so that new ones follow.
  unsigned long long LastKeptId() const { return lastKeptId_; }
  // Queues the message for every sink. A full queue gives up its oldest
  // message, and says so.
  void Post(const AlertMessage& m);
  // Gives the queues up to `seconds` to empty, then stops the workers and
  // logs every message left unsent. true when nothing was left.
  bool Finish(double seconds);
  // Sends m once to every sink, now, without queues or retries; true when
  // every sink took it.
  bool SendOnce(const AlertMessage& m);

  std::size_t Pending() const;

 private:
  struct Lane {
    AlertSink sink;
    std::deque<AlertMessage> queue;
    std::thread worker;
    bool busy = false; // a send is under way
  };
  void Work(Lane& lane);
  bool Attempt(const AlertSink& sink, const AlertMessage& m);
  void TakeBackKept();
  void Keep(); // under m_: the queues into keepFile, when there is one

  AlertQueueConfig c_;
  Log log_;
  plat::DriveLock keepLock_{"alerts"}; // held while keepFile is ours
  std::vector<std::unique_ptr<Lane> > lanes_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool keepFailing_ = false;
  unsigned long long lastKeptId_ = 0;
};

} // namespace cli
