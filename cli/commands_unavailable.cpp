// The Windows build leaves out the commands that stand on the Linux-only
// libraries and services (mqtt: libmosquitto; serve: cpp-httplib, systemd):
// their place in --help says so.
#include <CLI/CLI.hpp>

#include "cli/commands.h"

namespace cli {

void AddMqttCommand(CLI::App& app, CliOptions&) {
  app.footer(app.get_footer() +
             "\nThe mqtt command (publishing to an MQTT broker) is in the Linux build only; this "
             "Windows build "
             "leaves it out.\n");
}

void AddServeCommand(CLI::App& app, CliOptions&) {
  app.footer(app.get_footer() +
             "The serve command (the monitoring station: HTTP, Prometheus metrics, systemd) is in "
             "the Linux build only; this Windows build leaves it out.\n");
}

} // namespace cli
