// The PC's time as the machine forms carry it.
#pragma once
#include <chrono>
#include <string>

namespace cli {

// Local time, ISO 8601 with milliseconds and the UTC offset:
// "2026-12-22T09:05:04.123+01:00".
std::string PcTimeIso(std::chrono::system_clock::time_point t);
inline std::string PcTimeNow() { return PcTimeIso(std::chrono::system_clock::now()); }

} // namespace cli
