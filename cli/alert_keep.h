// The alerts not yet sent, kept in a file between runs: a station that
// systemd restarts (a crash, the watchdog) still sends what a sink that was
// down had not taken, in order, instead of losing it with the process. The
// file is rewritten whole at each change, through the file seam's
// replacement (a temporary renamed into place), so a kill at any moment
// leaves the old list or the new one. A message being sent when the
// process dies is kept and sent again: at least once, never lost.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "cli/alert_message.h"

namespace cli {

// One sink's pending messages, oldest first. sink is the sink's key (its
// kind and target, in no language), so a restart in another language finds
// them.
struct KeptAlerts {
  std::string sink;
  std::vector<AlertMessage> messages;
};

// The file's name in a state folder.
inline constexpr const char* kKeptAlertsFile = "alerts-pending.json";

// A file bigger than this is no file of ours (at the default queue of 1000
// messages a sink, a few sinks' worth).
inline constexpr long long kMaxKeptAlertsBytes = 64LL << 20;

// Writes lanes to path in place of what is there; false and *error (the
// system's words) when it could not.
bool SaveKeptAlerts(const std::string& path, const std::vector<KeptAlerts>& lanes,
                    std::string* error);
// Reads them back. A missing file is no error (nothing was pending); one
// that cannot be read or is not ours gives false and *error.
bool LoadKeptAlerts(const std::string& path, std::vector<KeptAlerts>* lanes, std::string* error);

} // namespace cli
