// One instrument of the station: its session on a thread of its own,
// polled as the window polls it, every new block handed to the station's
// record and to the sinks (the log, MQTT, alerts), until the instrument is
// lost, the station stops, or the instrument turns up on another mount point.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/mqtt_publisher.h"
#include "cli/session.h"
#include "cli/station.h"

namespace cli {

class InstrumentWorker {
 public:
  // session: connected, its first block settled into first.
  // publisher: this instrument on a broker, serviced between polls (or none).
  // ended: called on the worker's thread once done() is true, so that
  // whoever looks for instruments again need not wake to find out.
  InstrumentWorker(std::unique_ptr<Session> session, const InstrumentStatus& first,
                   Station& station, std::vector<ReadingSink> sinks,
                   std::unique_ptr<MqttPublisher> publisher = nullptr,
                   std::function<void()> ended = nullptr);
  ~InstrumentWorker(); // asks it to end and joins
  InstrumentWorker(const InstrumentWorker&) = delete;
  InstrumentWorker& operator=(const InstrumentWorker&) = delete;

  bool Start();
  // Ends the session (the exit sequence) at the next turn of its loop.
  void Leave() { leave_.store(true); }
  bool done() const { return done_.load(); }
  void Join();
  int serial() const { return serial_; }
  const std::string& root() const { return root_; }
  // The last time its loop turned: a loop stuck in a read shows here.
  std::chrono::steady_clock::time_point heartbeat() const;

 private:
  void Run();

  std::unique_ptr<Session> session_;
  InstrumentStatus first_;
  Station& station_;
  std::vector<ReadingSink> sinks_;
  std::unique_ptr<MqttPublisher> publisher_;
  std::function<void()> ended_;
  int serial_ = 0;
  std::string root_;
  std::thread thread_;
  std::atomic<bool> leave_{false};
  std::atomic<bool> done_{false};
  std::atomic<std::chrono::steady_clock::rep> heartbeat_{0};
};

} // namespace cli
