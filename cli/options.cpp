/*
 * Adds --stale-after to a command, limited to between one second and one day; CLI11 writes into
 * opts.staleAfter while parsing, so opts must outlive the parse, and the field keeps its 0 when
 * the option is absent.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/session.h"
#include "platform/strformat.h"

namespace cli {

void AddStaleAfterOption(CLI::App& cmd, CliOptions& opts) {
  cmd.add_option("--stale-after", opts.staleAfter,
                 StrFormat("Seconds without a new status block after which the instrument counts "
                           "as frozen (default %g)",
                           kStaleAfter))
      ->type_name("SECONDS")
      ->check(CLI::Range(1.0, 86400.0));
}

} // namespace cli
