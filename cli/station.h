// What the station knows of each instrument it has met, shared between the
// instruments' own threads (which write it) and the HTTP server's (which
// read snapshots of it). An instrument is known by its serial, so one that
// comes back on another mount point keeps its record, its series and its
// chart.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "link/status.h"

namespace cli {

// One point of the in-memory chart: the highest reading of its bucket (a
// short peak must not vanish from the chart), in the mode's unit.
struct ChartPoint {
  long long unixMs = 0; // the bucket's start
  int mode = 0;
  double value = 0;
  bool alarm = false;
};

inline constexpr double kChartBucket = 10.0; // s
inline constexpr double kChartSpan = 6 * 3600.0; // s kept

struct InstrumentView {
  int serial = 0;
  std::string root; // where it was last seen
  bool connected = false; // a session is open with it
  bool up = false; // connected and its newest block is fresh
  InstrumentStatus last; // the newest block read
  std::string lastReadAt; // PcTimeIso of the newest new block ("" before the first)
  long long lastNewUnixMs = 0; // when the newest new block was read
  double blockAge = 0; // s since then
  uint64_t blocks = 0; // new blocks read, over every session
  uint64_t losses = 0; // sessions that ended with the instrument lost or stale
};

// A fresh reading of one instrument, as it is handed on (the log, MQTT,
// alerts): the block and when it was read.
struct FreshReading {
  int serial = 0;
  InstrumentStatus status;
  std::string readAt;
};
using ReadingSink = std::function<void(const FreshReading&)>;

class Station {
 public:
  using Clock = std::chrono::steady_clock;

  // A session with the instrument of this serial opened on root.
  void Connected(int serial, const std::string& root);
  // A block was read. fresh: the instrument wrote it since the last one.
  void Read(int serial, const InstrumentStatus& st, bool fresh, const std::string& readAt);
  // The session ended; lost: the instrument went away or stopped writing.
  void Disconnected(int serial, bool lost);

  // Whether a new block counts as fresh (the instrument's own writing); an
  // older one marks the instrument down.
  void SetStaleAfter(double seconds) { staleAfter_ = seconds; }
  double staleAfter() const { return staleAfter_; }

  std::vector<InstrumentView> Views() const; // by serial
  std::vector<ChartPoint> Chart(int serial) const;

 private:
  struct Record {
    InstrumentView view;
    Clock::time_point lastNew{};
    std::deque<ChartPoint> chart;
  };
  void AddChartPoint(Record& r, const InstrumentStatus& st, long long unixMs);

  mutable std::mutex m_;
  std::map<int, Record> records_;
  double staleAfter_ = 10.0;
};

} // namespace cli
