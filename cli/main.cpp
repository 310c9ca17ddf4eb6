// dosedesk-cli: the instrument from a terminal, on the same link as the window.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/message_text.h"
#include "cli/options.h"
#include "cli/session.h"
#include "platform/args.h"
#include "platform/files.h"
#include "dosedesk_version.h"
#include "platform/interrupt.h"

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard stream would otherwise be
  // the next file's number, and the rows would go into it.
  plat::EnsureStandardStreams();
  // Every session ends with the exit sequence, also after Ctrl-C.
  plat::InstallInterruptHandlers();
  cli::CliOptions opts;
  CLI::App app{"dosedesk-cli: read and set a dosedesk instrument from a terminal.", "dosedesk-cli"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("dosedesk-cli ") + DOSEDESK_VERSION);
  app.fallthrough();
  app.add_option(
         "--drive", opts.drive,
         "Use this volume instead of scanning (no removable test): a mount point or folder on "
         "Linux, a drive letter or folder on Windows")
      ->type_name("PATH");
  // Options from a file, for a service: a command's own in its section ([serve]).
  app.set_config("--config", "",
                 "Read options from a TOML or INI file; a command's options go in its section, "
                 "e.g. [serve]")
      ->type_name("FILE");
  app.allow_config_extras(CLI::config_extras_mode::error);
  app.footer(std::string("Examples:\n"
                         "  dosedesk-cli find\n"
                         "  dosedesk-cli status --json\n"
                         "  dosedesk-cli --drive /media/usb0 watch --every 5 --output log.csv\n"
                         "  dosedesk-cli set threshold 0.5\n\n") +
             cli::kExitCodesHelp);

  cli::AddFindCommand(app, opts);
  cli::AddStatusCommand(app, opts);
  cli::AddWatchCommand(app, opts);
  cli::AddSetCommand(app, opts);
  cli::AddClearDoseCommand(app, opts);
  cli::AddDeviceDiaryCommand(app, opts);
  cli::AddDiaryCommand(app, opts);
  cli::AddMqttCommand(app, opts);
  cli::AddServeCommand(app, opts);

  std::vector<std::string> args = plat::Utf8Arguments(argc, argv);
  std::vector<char*> argvUtf8;
  for (std::string& a : args) argvUtf8.push_back(a.data());
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return "dosedesk-cli: " + cli::Text<CliText::UsageHint>(e.what()) + "\n";
  });
  try {
    app.parse(static_cast<int>(argvUtf8.size()), argvUtf8.data());
  } catch (const CLI::ParseError& e) {
    // A word that is no command leaves no subcommand and itself unparsed:
    // name it rather than say that a command is missing.
    const std::vector<std::string> left = app.remaining();
    if (app.get_subcommands().empty() && !left.empty()) {
      cli::Message(left[0].rfind("-", 0) == 0 ? cli::Text<CliText::UnknownOption>(left[0])
                                              : cli::Text<CliText::UnknownCommand>(left[0]));
      return cli::FinishStandardOutput(cli::kExitUsage);
    }
    // --help is a "parse error" with code 0; every other one is a usage error.
    const int code = app.exit(e);
    return cli::FinishStandardOutput(code == 0 ? cli::kExitOk : cli::kExitUsage);
  }
  plat::InterruptsHandled();
  return cli::FinishStandardOutput(opts.exitCode);
}
