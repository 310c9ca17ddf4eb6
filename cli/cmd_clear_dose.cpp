// clear-dose: the accumulated dose back to 0.
#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "cli/setting.h"

namespace cli {

void AddClearDoseCommand(CLI::App& app, CliOptions& opts) {
  CLI::App* cmd =
      app.add_subcommand("clear-dose", "Clear the accumulated dose (no question asked)");
  cmd->footer(std::string("Confirmed when a later block reports a dose lower than before, or 0. ") +
              kConfirmHelp + "\n\nExample:\n  dosedesk-cli clear-dose");
  // CLI11 runs this while parsing, after this function has returned, so opts is held by reference
  // and must outlive app. The result travels through opts.exitCode because a callback returns
  // nothing.
  cmd->callback([&opts] { opts.exitCode = RunSetting(opts, ClearDoseSetting()); });
}

} // namespace cli
