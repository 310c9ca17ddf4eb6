// What every command shares: the global options and the exit code its run
// leaves behind.
#pragma once
#include <string>

namespace cli {

struct CliOptions {
  std::string drive; // --drive: this volume instead of the scan (no removable test)
  int exitCode = 0; // set by the command that ran
};

} // namespace cli
