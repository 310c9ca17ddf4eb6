// A setting: one command sent as the window sends it, then a bounded wait
// until a later status block reports the new state.
#pragma once
#include <functional>
#include <string>

#include "cli/session.h"

namespace cli {

struct CliOptions;

struct Setting {
  // Sends the command, built from the state before it (the current mode,
  // the background sample); fills *what with the line to print. Gives
  // kExitOk once sent, kExitLost, or another exit code after its own message.
  std::function<int(Session&, const InstrumentStatus& before, std::string* what)> send;
  // Whether a status block read after the command reports the new state.
  std::function<bool(const InstrumentStatus& before, const InstrumentStatus& now)> confirmed;
};

// Exit kExitOk when confirmed within kConfirmWait, kExitNotConfirmed when not.
int RunSetting(const CliOptions& opts, const Setting& setting);

// The help text every setting shares.
inline constexpr const char* kConfirmHelp =
    "The command is the window's, with its clamps. Then the program polls (about 5 s at most) "
    "until a "
    "status block reports the new state: exit 0 when it does, 4 when it does not. A setting whose "
    "tag "
    "the instrument does not report back is sent and never confirmed (exit 4).";

} // namespace cli
