#include "cli/station_log.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/journal.h"
#include "cli/message_text.h"
#include "cli/status_json.h"

namespace cli {
namespace {

constexpr const char* kSerial = "{serial}";
constexpr double kReopenAfter = 30.0; // s before a log that would not open is tried again

} // namespace

StationLog::StationLog(std::string pattern, bool jsonl, double every, const DoseUnit* unit)
    : pattern_(std::move(pattern)), jsonl_(jsonl), every_(every), unit_(unit) {}

std::string StationLog::PathOf(int serial) const {
  std::string p = pattern_;
  const std::size_t at = p.find(kSerial);
  if (at != std::string::npos) p.replace(at, std::string(kSerial).size(), std::to_string(serial));
  return p;
}

bool StationLog::Check(std::string* error) {
  if (pattern_.find(kSerial) == std::string::npos) {
    Log& log = logs_[pattern_];
    log.file = std::make_unique<RowFile>();
    if (!log.file->Open(pattern_, error)) return false;
    if (!jsonl_ && log.file->WantsHeader() &&
        !log.file->WriteHeader(CsvHeader(unit_) + "\n", error))
      return false;
    return true;
  }
  const std::filesystem::path dir = std::filesystem::path(pattern_).parent_path();
  std::error_code ec;
  if (!dir.empty() && !std::filesystem::is_directory(dir, ec)) {
    *error = Text<CliText::LogFolderMissing>(dir.string());
    return false;
  }
  return true;
}

bool StationLog::Put(Log& log, const std::string& path, const std::string& row,
                     std::string* error) {
  if (!log.file) {
    if (Clock::now() < log.retryAt) return false;
    auto f = std::make_unique<RowFile>();
    if (!f->Open(path, error) ||
        (!jsonl_ && f->WantsHeader() && !f->WriteHeader(CsvHeader(unit_) + "\n", error))) {
      log.retryAt = Clock::now() + std::chrono::seconds(static_cast<int>(kReopenAfter));
      return false;
    }
    log.file = std::move(f);
  }
  return log.file->Write(row, error);
}

void StationLog::Write(const FreshReading& r) {
  std::lock_guard<std::mutex> g(m_);
  const Clock::time_point now = Clock::now();
  const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(every_));
  const auto jitter = std::chrono::milliseconds(50); // a poll's
  // Rows are due on a grid of --log-every, not --log-every after the row
  // before: the polls come every 0.7 s, and the first one a whole period
  // after a row would give a row per 1.4 s at the default 1 s. A grid that
  // fell a period behind (the instrument was down) starts anew, so no burst.
  auto due = nextRow_.find(r.serial);
  if (due != nextRow_.end() && now < due->second - jitter) return;
  Clock::time_point next = due == nextRow_.end() ? now + every : due->second + every;
  if (next <= now) next = now + every;
  nextRow_[r.serial] = next;
  const std::string path = PathOf(r.serial);
  const std::string row =
      (jsonl_ ? StatusJson(r.status, r.readAt, unit_).dump() : CsvRow(r.status, r.readAt, unit_)) +
      "\n";
  Log& log = logs_[path];
  std::string error;
  if (Put(log, path, row, &error)) {
    if (log.failing)
      LogLine(LogLevel::Notice, Text<CliText::LogWritingAgain>(path, std::to_string(log.lost)));
    log.failing = false;
    log.lost = 0;
    return;
  }
  ++log.lost;
  if (!log.failing && !error.empty())
    LogLine(LogLevel::Error, Text<CliText::LogWriteFailed>(path, error));
  log.failing = true;
}

} // namespace cli
