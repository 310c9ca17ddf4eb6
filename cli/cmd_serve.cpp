// serve: the monitoring station. Every instrument it finds (the scan, or the
// --drive folders) is served until the program is stopped: a lost one is
// looked for again, also on another mount point. HTTP (page, /metrics,
// /status.json, /healthz) and systemd's notify protocol. Linux build only.
#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/serve.h"
#include "cli/units.h"

namespace cli {

// RunServe is given only the ServeArgs, not `opts`, so whatever the station needs has to end up in
// `a` before the callback calls it.
void AddServeCommand(CLI::App& app, CliOptions& opts) {
  auto a = std::make_shared<ServeArgs>();
  CLI::App* cmd = app.add_subcommand(
      "serve",
      "The monitoring station: serve every instrument found, for good (HTTP page, Prometheus "
      "metrics, status JSON, systemd notify; Linux build only)");
  // Repeated uses add up in the list; an empty list is what leads to the scan.
  cmd->add_option("--drive", a->drives,
                  "Serve the instrument in this folder (no removable test; repeatable); default: "
                  "scan the removable volumes")
      ->type_name("PATH");
  // The port in this help text follows the constant. The defaults named in the other help texts
  // are plain words and have to be kept in step with ServeArgs by hand.
  cmd->add_option("--listen", a->listen,
                  "HTTP address (default 127.0.0.1:" + std::to_string(kDefaultHttpPort) +
                      "; port 0 takes a free one, named in the log)")
      ->type_name("ADDR:PORT");
  // Both ends of the range are allowed, so 0.5 and 3600 pass; the same goes for the other ranges
  // below.
  cmd->add_option("--scan-every", a->scanEvery, "Seconds between looks while a volume looked at has no instrument served (default 3; "
                  "a volume mounted or unmounted, or an instrument lost, is looked at at once)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.5, 3600.0));
  // Bound to a field of ServeArgs and not, as in the mqtt command, to `opts`, which RunServe does
  // not see.
  cmd->add_option(
         "--stale-after", a->staleAfter,
         "An instrument that writes no new block for this long is marked down (default 10)")
      ->type_name("SECONDS")
      ->check(CLI::Range(2.0, 86400.0));
  cmd->footer(ServeFooter());
  cmd->add_option("--log", a->log,
                  "Append each instrument's readings to FILE as watch --output does; {serial} in "
                  "the name gives each instrument its own file (do so with several instruments "
                  "and CSV, whose rows do not name the instrument)")
      ->type_name("FILE");
  cmd->add_option("--log-format", a->logFormat, "csv (default) or jsonl")
      ->check(CLI::IsMember({"csv", "jsonl"}));
  cmd->add_option("--log-every", a->logEvery,
                  "A row per instrument every SECONDS (default 1): the first new block once one is due")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.7, 86400.0));
  cmd->add_option("--unit", a->unit,
                  "The page, /status.json, /chart.json and --log in this unit (" +
                      DoseUnitNames() +
                      "): gamma readings and thresholds in it, doses in the matching dose unit "
                      "(1 Sv = 100 rem). /metrics stays in base units (Sv/s, Sv), and MQTT and "
                      "the alerts in the instrument's uSv/h (default: uSv/h, the page ranging "
                      "as the window does)")
      ->check(CLI::IsMember(DoseUnitList()));
  // Alerts and MQTT keep their options in members of the same struct, so the one shared pointer in
  // the callback keeps these alive as well.
  AddAlertOptions(cmd, &a->alerts);
  AddMqttOptions(cmd, &a->mqtt, "mqtt");
  cmd->callback([&opts, a] {
    // A --drive given to the program itself joins those given to serve and comes first: A there
    // and B here make the list A, B. Without this step it would be lost.
    if (!opts.drive.empty()) a->drives.insert(a->drives.begin(), opts.drive);
    opts.exitCode = RunServe(*a);
  });
}

} // namespace cli
