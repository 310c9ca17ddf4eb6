// A setting: one command sent as the window sends it, then a bounded wait
// until a later status block reports the new state. `set`, `clear-dose` and
// the Home Assistant control of `mqtt` and `serve` all go this one way.
#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "cli/session.h"

namespace cli {

struct CliOptions;

struct Setting {
  // Sends the command, built from the state before it (the current mode,
  // the background sample). Gives kExitOk once sent (*what: the line that
  // says what went out), kExitLost, or another exit code when nothing was
  // sent (*what: why).
  std::function<int(Session&, const InstrumentStatus& before, std::string* what)> send;
  // Whether a status block read after the command reports the new state.
  std::function<bool(const InstrumentStatus& before, const InstrumentStatus& now)> confirmed;
};

// The settings both the command line and Home Assistant give; each with the
// window's clamps.
Setting ModeSetting(int mode);
// The threshold of mode (-1: the instrument's current one) from the text a
// field would hold.
Setting ThresholdSetting(std::string text, int mode);
// On subtracts the sample the instrument itself reports.
Setting BackgroundSetting(bool on);
Setting LanguageSetting(bool english);
Setting ClearDoseSetting();

enum class SettingEnd {
  Confirmed,
  NotConfirmed, // sent, but no block reported the new state in time
  NotSent, // refused before anything went out (code and what say why)
  Lost, // the instrument stopped answering (the session has said so)
  Interrupted,
};

struct SettingOutcome {
  SettingEnd end = SettingEnd::NotSent;
  int code = 0; // the exit code of a run that ends here
  std::string what; // what was sent, or why nothing was
  InstrumentStatus now; // the newest block at the end: what the instrument reports
};

// What a caller does while the setting waits: a station keeps serving its
// broker and hands each block on.
struct SettingHooks {
  std::function<void(const std::string& what)> sent; // once the command is out
  // Until the next poll may go out; false ends the wait as an interrupt.
  std::function<bool(std::chrono::steady_clock::time_point)> waitUntil;
  std::function<void()> polled; // after each poll of the confirmation
};

// Sends setting between exchanges (before: the state it is built from) and
// polls at the instrument's pace until a block confirms it or kConfirmWait
// has passed.
SettingOutcome ApplySetting(Session& s, const Setting& setting, const InstrumentStatus& before,
                            const SettingHooks& hooks);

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
