// serve --log: each instrument's fresh readings appended as watch --output
// appends them (CSV with its header in a new file, or JSONL), a row per
// --log-every seconds per instrument (the first new block when one is due). "{serial}" in the name gives each
// instrument a file of its own. A write that fails is said once per streak
// and retried with the next row; the rows lost meanwhile are counted.
#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cli/row_file.h"
#include "cli/station.h"
#include "cli/units.h"

namespace cli {

class StationLog {
 public:
  // unit: the rows in it, as watch --unit writes them (nullptr: uSv/h).
  StationLog(std::string pattern, bool jsonl, double every, const DoseUnit* unit = nullptr);
  // A name without {serial} is opened now; a folder that is not there is
  // refused at once (a setting that cannot work).
  bool Check(std::string* error);
  void Write(const FreshReading& r); // from any instrument's thread

 private:
  using Clock = std::chrono::steady_clock;
  struct Log {
    std::unique_ptr<RowFile> file;
    Clock::time_point retryAt{};
    bool failing = false;
    unsigned long long lost = 0;
  };
  std::string PathOf(int serial) const;
  bool Put(Log& log, const std::string& path, const std::string& row, std::string* error);

  std::string pattern_;
  bool jsonl_;
  double every_;
  const DoseUnit* unit_;
  std::mutex m_;
  std::map<std::string, Log> logs_; // by path
  std::map<int, Clock::time_point> nextRow_; // by serial: when the next row is due
};

} // namespace cli
