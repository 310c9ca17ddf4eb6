// dosedesk-cli: the instrument from a terminal, on the same link as the window.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "platform/win32/wide.h"
#endif

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "cli/session.h"

int main(int argc, char** argv) {
  cli::PrepareConsole();
  // Every session ends with the exit sequence, also after Ctrl-C.
  cli::InstallInterruptHandlers();
  cli::CliOptions opts;
  CLI::App app{"dosedesk-cli: read and set a dosedesk instrument from a terminal.", "dosedesk-cli"};
  app.require_subcommand(1);
  app.fallthrough();
  app.add_option(
         "--drive", opts.drive,
         "Use this volume instead of scanning (no removable test): a mount point or folder on "
         "Linux, a drive letter or folder on Windows")
      ->type_name("PATH");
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

#ifdef _WIN32
  // argv comes in the ANSI code page, where a file name outside it turns into
  // "?": take the arguments as UTF-16 and hand them on in UTF-8.
  std::vector<std::string> args;
  std::vector<char*> argvUtf8;
  int wargc = 0;
  if (wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc)) {
    for (int i = 0; i < wargc; ++i) args.push_back(win::ToCodePage(wargv[i], CP_UTF8));
    LocalFree(wargv);
    for (std::string& a : args) argvUtf8.push_back(a.data());
    argc = wargc;
    argv = argvUtf8.data();
  }
#endif
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help is a "parse error" with code 0; every other one is a usage error.
    const int code = app.exit(e);
    return code == 0 ? cli::kExitOk : cli::kExitUsage;
  }
  std::fflush(stdout);
  cli::SessionsEnded();
  return opts.exitCode;
}
