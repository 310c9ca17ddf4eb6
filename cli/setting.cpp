/*
 * Changes one setting on the instrument and checks that the change took effect. Each builder
 * returns a pair of functions: one sends the command and describes it, the other compares a later
 * status block with the one from before. ApplySetting runs the pair on an open session, polling
 * until the block agrees or the time is up, and its hooks let a caller do its own work between
 * polls. RunSetting wraps this in a session of its own and turns the outcome into messages and an
 * exit code.
 */
#include "cli/setting.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/message_text.h"
#include "cli/options.h"
#include "cli/status_json.h"
#include "link/commands.h"
#include "link/mode.h"
#include "platform/strformat.h"

namespace cli {
namespace {

double ThresholdOf(const InstrumentStatus& st, int mode) {
  const ModeInfo* m = FindMode(mode);
  // An unknown mode reads as 0 instead of dereferencing a null pointer.
  return m ? st.*m->threshold : 0;
}

} // namespace

Setting ModeSetting(int mode) {
  Setting s;
  s.send = [mode](Session& session, const InstrumentStatus&, std::string* what) {
    *what = Text<CliText::SentMode>(ModeName(mode));
    return session.Command(ModeCommand(mode)) ? kExitOk : kExitLost;
  };
  // Looks only at the new state, so asking for the mode already set is confirmed by the first
  // poll.
  s.confirmed = [mode](const InstrumentStatus&, const InstrumentStatus& now) {
    return now.mode == mode;
  };
  return s;
}

// The mode and the clamped value are known only once send runs, yet confirmed needs them. Both
// lambdas therefore hold the same shared values, and copies of the Setting share them too. A
// negative modeAsked means the mode the instrument is in when the command is sent.
Setting ThresholdSetting(std::string text, int modeAsked) {
  auto clamped = std::make_shared<float>(0.0f);
  auto mode = std::make_shared<int>(0);
  Setting s;
  s.send = [=](Session& session, const InstrumentStatus& before, std::string* what) {
    *mode = modeAsked >= 0 ? modeAsked : before.mode;
    const ThresholdCommand cmd = MakeThresholdCommand(text.c_str(), *mode);
    if (!cmd.valid) {
      *what = Text<CliText::ModeHasNoThreshold>(std::to_string(*mode));
      // Returned before any command goes out, so ApplySetting reports NotSent, with the reason in
      // what.
      return static_cast<int>(kExitNotConfirmed);
    }
    *clamped = cmd.clamped;
    *what = Text<CliText::SentThreshold>(ModeName(*mode),
                                         StrFormat("%0.2f", static_cast<double>(cmd.clamped)));
    return session.Command(cmd.text) ? static_cast<int>(kExitOk) : static_cast<int>(kExitLost);
  };
  s.confirmed = [=](const InstrumentStatus&, const InstrumentStatus& now) {
    // Compares with the clamped value, not the text the user typed. The tolerance is half a step
    // of two decimals: for 0.30, a reading of 0.304 confirms and 0.31 does not.
    return std::fabs(ThresholdOf(now, *mode) - static_cast<double>(*clamped)) <= 0.005;
  };
  return s;
}

Setting BackgroundSetting(bool on) {
  Setting s;
  s.send = [on](Session& session, const InstrumentStatus& before, std::string* what) {
    // "On" subtracts the sample the instrument itself reports, as the window's check box does.
    const std::string text =
        on ? BackgroundOnCommand(before.backgroundSample) : std::string(kBackgroundOff);
    // A sample that reads as 0 would be sent as "P0.00000", which switches it off.
    if (on && !(std::fabs(before.backgroundSample) >= 0.000005)) {
      *what = Text<CliText::NoBackgroundSample>(StrFormat("%g", before.backgroundSample));
      // The negated test above also refuses a NaN sample, for which every comparison is false. A
      // sample of 0.000004 stops here; 0.00001 is sent.
      return static_cast<int>(kExitUsage);
    }
    *what = on ? Text<CliText::SentBackgroundOn>(text) : Text<CliText::SentBackgroundOff>();
    return session.Command(text) ? static_cast<int>(kExitOk) : static_cast<int>(kExitLost);
  };
  // Any nonzero background counts as on; the value itself is not compared with the sample sent.
  s.confirmed = [on](const InstrumentStatus&, const InstrumentStatus& now) {
    return (now.background != 0) == on;
  };
  return s;
}

Setting LanguageSetting(bool english) {
  Setting s;
  s.send = [english](Session& session, const InstrumentStatus&, std::string* what) {
    *what = Text<CliText::SentLanguage>(english ? "en" : "ru");
    return session.Command(LanguageCommand(english ? 1 : 0)) ? kExitOk : kExitLost;
  };
  // Every value but 0 is English, as the window reads it.
  s.confirmed = [english](const InstrumentStatus&, const InstrumentStatus& now) {
    return (now.language != 0) == english;
  };
  return s;
}

Setting ClearDoseSetting() {
  Setting s;
  s.send = [](Session& session, const InstrumentStatus&, std::string* what) {
    *what = Text<CliText::SentDoseCleared>();
    return session.Command(kClearDose) ? kExitOk : kExitLost;
  };
  // The dose may already have grown again by the time it is read, so a drop is enough: 1.52 before
  // and 0.01 now confirms. The test for 0 covers a dose that was 0 beforehand and cannot drop.
  s.confirmed = [](const InstrumentStatus& before, const InstrumentStatus& now) {
    return now.dose < before.dose || now.dose == 0;
  };
  return s;
}

SettingOutcome ApplySetting(Session& s, const Setting& setting, const InstrumentStatus& before,
                            const SettingHooks& hooks) {
  SettingOutcome out;
  out.now = before;
  // Builds the result when send did not succeed. An interrupt takes precedence over a loss, and
  // with neither the command was refused before it was sent.
  const auto ended = [&](int code) {
    out.end = Interrupted() ? SettingEnd::Interrupted
              : s.lost()    ? SettingEnd::Lost
                            : SettingEnd::NotSent;
    out.code = code;
    out.now = s.Newest().status;
    return out;
  };
  const int sent = setting.send(s, before, &out.what);
  if (sent != kExitOk) return ended(sent);
  if (hooks.sent) hooks.sent(out.what);
  // Counted from the end of send and tested only between polls, so a poll begun at 4.9 s that ends
  // at 5.2 s can still confirm.
  const auto deadline = After(std::chrono::steady_clock::now(), kConfirmWait);
  while (std::chrono::steady_clock::now() < deadline) {
    InstrumentStatus now;
    // The caller's wait uses up the time to the next poll, so the one inside Fresh finds little or
    // nothing left. A false return ends the attempt, with out.now still the last block seen.
    if (hooks.waitUntil && !hooks.waitUntil(s.NextPollAllowed())) {
      out.end = SettingEnd::Interrupted;
      return out;
    }
    if (!s.Fresh(&now)) {
      out.end = s.lost() ? SettingEnd::Lost : SettingEnd::Interrupted;
      out.code = s.lost() ? kExitLost : kExitOk;
      return out;
    }
    // Called before the test, so the block that confirms the setting is handed on as well.
    if (hooks.polled) hooks.polled();
    out.now = now;
    if (setting.confirmed(before, now)) {
      out.end = SettingEnd::Confirmed;
      out.code = kExitOk;
      return out;
    }
  }
  out.end = SettingEnd::NotConfirmed;
  out.code = kExitNotConfirmed;
  return out;
}

// The settled block is the baseline that confirmed compares with, so nothing is sent until one has
// been read.
int RunSetting(const CliOptions& opts, const Setting& setting) {
  Session s;
  const int open = s.Open(opts);
  if (open != kExitOk) return open;
  InstrumentStatus before;
  if (!s.Settle(&before)) return s.EndedEarly();
  SettingHooks hooks;
  hooks.sent = [](const std::string& what) { Out(what + "\n"); };
  const SettingOutcome r = ApplySetting(s, setting, before, hooks);
  switch (r.end) {
    case SettingEnd::Confirmed:
      // The session is closed before the result is printed, so the exit sequence does not wait on
      // the output.
      s.Close();
      Out(Text<CliText::Confirmed>() + "\n");
      return kExitOk;
    case SettingEnd::NotConfirmed:
      s.Close();
      Message(Text<CliText::NotConfirmed>(StrFormat("%.0f", kConfirmWait)));
      return kExitNotConfirmed;
    case SettingEnd::NotSent:
      // Here what holds the reason for the refusal, as the sent hook, which prints it otherwise,
      // was never called.
      if (!r.what.empty()) Message(r.what);
      return r.code;
    case SettingEnd::Lost:
    case SettingEnd::Interrupted: break;
  }
  // Interrupted: the destructor sends the exit sequence.
  return s.EndedEarly();
}

} // namespace cli
