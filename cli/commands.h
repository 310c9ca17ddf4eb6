// Each command group registers itself on the program's command line; its
// callback runs the command and leaves the exit code in CliOptions.
#pragma once

namespace CLI {
class App;
}

namespace cli {

struct CliOptions;

void AddFindCommand(CLI::App& app, CliOptions& opts);
void AddStatusCommand(CLI::App& app, CliOptions& opts);
void AddWatchCommand(CLI::App& app, CliOptions& opts);
void AddSetCommand(CLI::App& app, CliOptions& opts); // set mode|threshold|background|language|clock
void AddClearDoseCommand(CLI::App& app, CliOptions& opts);
void AddDeviceDiaryCommand(CLI::App& app, CliOptions& opts); // device-diary period|clear|write
void AddDiaryCommand(CLI::App& app, CliOptions& opts); // diary export|stats|report (a diary file)
void AddMqttCommand(CLI::App& app, CliOptions& opts); // Linux; elsewhere a note in --help
void AddServeCommand(CLI::App& app, CliOptions& opts); // Linux; elsewhere a note in --help

// --stale-after SECONDS of a command that reads the instrument over time.
void AddStaleAfterOption(CLI::App& cmd, CliOptions& opts);

} // namespace cli
