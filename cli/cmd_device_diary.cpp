// device-diary period|clear|write: the instrument's own diary.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "cli/setting.h"
#include "cli/status_json.h"
#include "link/commands.h"

namespace cli {
namespace {

Setting CountChanges(const char* command, const char* what) {
  Setting s;
  s.send = [command, what](Session& session, const InstrumentStatus&, std::string* line) {
    *line = what;
    return session.Command(command) ? kExitOk : kExitLost;
  };
  s.confirmed = [](const InstrumentStatus& before, const InstrumentStatus& now) {
    return now.deviceDiaryCount != before.deviceDiaryCount;
  };
  return s;
}

} // namespace

void AddDeviceDiaryCommand(CLI::App& app, CliOptions& opts) {
  CLI::App* dd = app.add_subcommand("device-diary",
                                    "The instrument's own diary: its period, clearing, one record");
  dd->require_subcommand(1);
  dd->footer(
      std::string(kConfirmHelp) +
      "\n\nExamples:\n  dosedesk-cli device-diary period 5\n  dosedesk-cli device-diary write");

  auto period = std::make_shared<std::string>();
  CLI::App* p = dd->add_subcommand("period", "Record period: off, 1, 5 or 30 minutes");
  p->add_option("MINUTES", *period, "off|1|5|30")
      ->required()
      ->check(CLI::IsMember({"off", "1", "5", "30"}));
  p->footer(std::string(kConfirmHelp) + "\n\nExample:\n  dosedesk-cli device-diary period 30");
  p->callback([&opts, period] {
    const int index = *period == "off" ? 0 : *period == "1" ? 1 : *period == "5" ? 2 : 3;
    Setting s;
    s.send = [index](Session& session, const InstrumentStatus&, std::string* what) {
      *what = std::string("device diary period ") + DiaryPeriodName(index);
      return session.Command(DevicePeriodCommand(index)) ? kExitOk : kExitLost;
    };
    s.confirmed = [index](const InstrumentStatus&, const InstrumentStatus& now) {
      return now.deviceDiaryPeriod == index;
    };
    opts.exitCode = RunSetting(opts, s);
  });

  CLI::App* c = dd->add_subcommand("clear", "Clear the device diary (no question asked)");
  c->footer(std::string("Confirmed when the record count changes. ") + kConfirmHelp +
            "\n\nExample:\n  dosedesk-cli device-diary clear");
  c->callback([&opts] {
    opts.exitCode = RunSetting(opts, CountChanges(kClearDeviceDiary, "device diary cleared"));
  });

  CLI::App* w =
      dd->add_subcommand("write", "Have the instrument write one record into its diary now");
  w->footer(std::string("Confirmed when the record count changes. ") + kConfirmHelp +
            "\n\nExample:\n  dosedesk-cli device-diary write");
  w->callback([&opts] {
    opts.exitCode =
        RunSetting(opts, CountChanges(kWriteDeviceDiary, "device diary record written"));
  });
}

} // namespace cli
