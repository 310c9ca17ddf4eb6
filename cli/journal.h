// The station's log lines on standard error. Under systemd (JOURNAL_STREAM
// names the stream standard error is) each line starts with sd-daemon's
// "<N>" level prefix, so the journal files it at its level.
#pragma once
#include <string>

namespace cli {

enum class LogLevel { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// One whole line, "dosedesk-cli: " and the message, written at once.
void LogLine(LogLevel level, const std::string& message);
// Whether standard error is the journal's stream (read once).
bool LogToJournal();

} // namespace cli
