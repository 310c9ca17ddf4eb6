// The Windows build has no alerts (their sinks need libcurl and POSIX
// processes): the command's help says so, and no option is taken.
#include <CLI/CLI.hpp>

#include "cli/alerts.h"

namespace cli {

void AddAlertOptions(CLI::App* cmd, AlertArgs*) {
  cmd->footer(cmd->get_footer() +
              "\n\nAlerts (--alert-*: a command, a webhook, e-mail) are in the Linux build only; "
              "this Windows build leaves them out.");
}

std::unique_ptr<Alerts> MakeAlerts(const AlertArgs&, const Alerts::Log&, std::string* error) {
  error->clear();
  return nullptr;
}

} // namespace cli
