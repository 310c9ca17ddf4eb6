/*
 * Keeps one record per instrument serial and serves copies of it. Connected, Read and Disconnected
 * write a record, while Views and Chart copy it out, each under the same mutex, so a caller works
 * on its snapshot without the lock. Only a fresh block moves the age, the block count and the
 * chart. Ages are measured on the steady clock, chart times on the system clock.
 */
#include "cli/station.h"

#include <algorithm>
#include <cmath>

#include "cli/reading.h"
#include "display/evaluate.h"

namespace cli {
namespace {

long long UnixMsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

} // namespace

void Station::Connected(int serial, const std::string& root) {
  std::lock_guard<std::mutex> g(m_);
  Record& r = records_[serial];
  r.view.serial = serial;
  r.view.root = root;
  r.view.connected = true;
}

// A block that is not fresh still replaces the last status, but leaves the age running, so an
// instrument that stops writing goes down in Views.
void Station::Read(int serial, const InstrumentStatus& st, bool fresh, const std::string& readAt) {
  std::lock_guard<std::mutex> g(m_);
  Record& r = records_[serial];
  r.view.serial = serial;
  r.view.last = st;
  if (!fresh) return;
  r.lastNew = Clock::now();
  r.view.lastReadAt = readAt;
  r.view.lastNewUnixMs = UnixMsNow();
  ++r.view.blocks;
  AddChartPoint(r, st, r.view.lastNewUnixMs);
}

void Station::Disconnected(int serial, bool lost) {
  std::lock_guard<std::mutex> g(m_);
  auto it = records_.find(serial);
  if (it == records_.end()) return;
  it->second.view.connected = false;
  if (lost) ++it->second.view.losses;
}

// The caller holds m_, which does not lock recursively.
void Station::AddChartPoint(Record& r, const InstrumentStatus& st, long long unixMs) {
  const ReadingSourceRow src = ReadingSource(st);
  if (!src.valid || !std::isfinite(src.value)) return;
  const long long bucketMs = static_cast<long long>(kChartBucket * 1000);
  // Rounds down to the bucket: 1700000012345 becomes 1700000010000.
  const long long start = unixMs - unixMs % bucketMs;
  const bool alarm = ShowReading(st).alarm;
  // A mode change inside a bucket starts a second point with the same time, since values in
  // different units cannot share one maximum.
  if (!r.chart.empty() && r.chart.back().unixMs == start && r.chart.back().mode == st.mode) {
    ChartPoint& p = r.chart.back();
    p.value = std::max(p.value, src.value);
    p.alarm = p.alarm || alarm;
  } else {
    r.chart.push_back({start, st.mode, src.value, alarm});
  }
  const long long oldest = unixMs - static_cast<long long>(kChartSpan * 1000);
  while (!r.chart.empty() && r.chart.front().unixMs < oldest) r.chart.pop_front();
}

std::vector<InstrumentView> Station::Views() const {
  std::lock_guard<std::mutex> g(m_);
  const Clock::time_point now = Clock::now();
  std::vector<InstrumentView> out;
  for (const auto& [serial, r] : records_) {
    InstrumentView v = r.view;
    // Before the first fresh block lastNew holds no real time, so the age is given as 0.
    v.blockAge = v.blocks == 0 ? 0 : std::chrono::duration<double>(now - r.lastNew).count();
    v.up = v.connected && v.blocks > 0 && v.blockAge <= staleAfter_;
    out.push_back(v);
  }
  return out;
}

std::vector<ChartPoint> Station::Chart(int serial) const {
  std::lock_guard<std::mutex> g(m_);
  auto it = records_.find(serial);
  if (it == records_.end()) return {};
  return {it->second.chart.begin(), it->second.chart.end()};
}

} // namespace cli
