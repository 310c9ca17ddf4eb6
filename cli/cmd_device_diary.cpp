// device-diary period|clear|write: the instrument's own diary.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/message_text.h"
#include "cli/options.h"
#include "cli/setting.h"
#include "cli/status_json.h"
#include "cli/words.h"
#include "link/commands.h"

namespace cli {
namespace {

// Builds the setting shared by clear and write: send issues a fixed command, and confirmed
// compares the status before with a later one. The closure keeps only the pointer command, so the
// text must outlive the setting; what is copied.
Setting CountCommand(const char* command, std::string what,
                     bool (*confirmed)(const InstrumentStatus&, const InstrumentStatus&)) {
  Setting s;
  s.send = [command, what](Session& session, const InstrumentStatus&, std::string* line) {
    *line = what;
    return session.Command(command) ? kExitOk : kExitLost;
  };
  s.confirmed = confirmed;
  return s;
}

// Any difference counts, not just a higher count, so a count that falls also confirms.
bool CountChanged(const InstrumentStatus& before, const InstrumentStatus& now) {
  return now.deviceDiaryCount != before.deviceDiaryCount;
}

// An empty diary stays at 0: that is the cleared state, not a refusal.
bool CountZero(const InstrumentStatus&, const InstrumentStatus& now) {
  return now.deviceDiaryCount == 0;
}

} // namespace

void AddDeviceDiaryCommand(CLI::App& app, CliOptions& opts) {
  CLI::App* dd = app.add_subcommand("device-diary",
                                    "The instrument's own diary: its period, clearing, one record");
  // A bare device-diary, without period, clear or write, is a usage error.
  dd->require_subcommand(1);
  dd->footer(
      std::string(kConfirmHelp) +
      "\n\nExamples:\n  dosedesk-cli device-diary period 5\n  dosedesk-cli device-diary write");

  // Parsing happens after this function has returned, so the value cannot be a local: the option
  // writes into the shared int and the callback's copy of the pointer keeps it alive.
  auto period = std::make_shared<int>();
  CLI::App* p = dd->add_subcommand("period", "Record period: off, 1, 5 or 30 minutes");
  p->add_option("MINUTES", *period, "off|1|5|30")
      ->required()
      ->transform(Words<int>({{"off", 0}, {"1", 1}, {"5", 2}, {"30", 3}},
                              Text<CliText::WantedPeriod>()));
  p->footer(std::string(kConfirmHelp) + "\n\nExample:\n  dosedesk-cli device-diary period 30");
  p->callback([&opts, period] {
    // Copied out so that both lambdas hold a plain number.
    const int index = *period;
    Setting s;
    s.send = [index](Session& session, const InstrumentStatus&, std::string* what) {
      *what = Text<CliText::SentDeviceDiaryPeriod>(DiaryPeriodName(index));
      return session.Command(DevicePeriodCommand(index)) ? kExitOk : kExitLost;
    };
    // The instrument reports its period as the same index, so 30 minutes is confirmed by a
    // deviceDiaryPeriod of 3.
    s.confirmed = [index](const InstrumentStatus&, const InstrumentStatus& now) {
      return now.deviceDiaryPeriod == index;
    };
    opts.exitCode = RunSetting(opts, s);
  });

  CLI::App* c = dd->add_subcommand("clear", "Clear the device diary (no question asked)");
  c->footer(std::string("Confirmed when the record count is 0. ") + kConfirmHelp +
            "\n\nExample:\n  dosedesk-cli device-diary clear");
  c->callback([&opts] {
    opts.exitCode =
        RunSetting(opts, CountCommand(kClearDeviceDiary, Text<CliText::SentDeviceDiaryCleared>(), CountZero));
  });

  CLI::App* w =
      dd->add_subcommand("write", "Have the instrument write one record into its diary now");
  w->footer(std::string("Confirmed when the record count changes. ") + kConfirmHelp +
            "\n\nExample:\n  dosedesk-cli device-diary write");
  // Confirmed by CountChanged, because a new record shows only as a difference from the count
  // before.
  w->callback([&opts] {
    opts.exitCode = RunSetting(
        opts, CountCommand(kWriteDeviceDiary, Text<CliText::SentDeviceDiaryRecord>(),
                                   CountChanged));
  });
}

} // namespace cli
