// What every command shares: the global options and the exit code its run
// leaves behind.
#pragma once
#include <string>

namespace cli {

struct CliOptions {
  std::string drive; // --drive: this volume instead of the scan (no removable test)
  double staleAfter = 0; // --stale-after of watch, status and mqtt (0: the default)
  int exitCode = 0; // set by the command that ran
};

} // namespace cli
