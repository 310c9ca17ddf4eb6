// status: one fresh status block, as the window would show it, or as JSON.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "cli/console.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/message_text.h"
#include "cli/options.h"
#include "cli/pc_time.h"
#include "cli/reading.h"
#include "cli/session.h"
#include "cli/status_json.h"
#include "cli/units.h"
#include "display/panel.h"
#include "link/commands.h"
#include "link/mode.h"
#include "platform/strformat.h"
#include "text/texts.h"
#include "text/title.h"

namespace cli {
namespace {

// The unit the window writes beside the threshold field: the mode's unit unranged.
std::string ThresholdUnit(const ModeInfo& m, int language) {
  // For a per-area mode the superscript two is added here, after the translated unit text.
  return UiTextUtf8(m.unitText, language) + (m.perArea ? "²" : "");
}

// Collects the whole block in one string, so that it goes out in a single write.
void PrintHuman(const InstrumentStatus& st) {
  const int lang = st.language;
  auto T = [lang](UiText name) { return UiTextUtf8(name, lang); };
  const WindowReading r = ShowReading(st);
  std::string out = DeviceTitleUtf8(IdentityOf(st)) + "\n";
  // Without a mode title there is no reading to word: the raw mode number stands in for the value,
  // info and background lines.
  if (!r.modeTitle.empty()) {
    out += r.modeTitle + ": " + r.valueText + " " + r.unitText + "\n";
    if (!r.infoText.empty()) out += r.infoText + "\n";
    out += r.backgroundText + "\n";
  } else {
    out += TextIn<CliText::ModeNumber>(lang, std::to_string(st.mode)) + "\n";
  }
  // Any non-zero background value counts as on.
  out += T(kTxtSubBackground) + ": " + T(st.background == 0 ? kTxtOff : kTxtOn) + "\n";
  // The threshold belongs to the mode on display, so st.mode goes through DisplayedMode first.
  // Each ModeInfo holds a pointer to the status field with its own threshold, which st.* reads; a
  // mode not in the table gets no threshold line.
  if (const ModeInfo* shown = FindMode(DisplayedMode(st.mode)))
    out += T(kTxtThreshold) + ": " + StrFormat("%0.2f", st.*shown->threshold) + " " +
           ThresholdUnit(*shown, lang) + "\n";
  // The window shows the alarm as a red bar and a sound: it has no word for it.
  out += TextIn<CliText::Alarm>(lang) + ": " + T(r.alarm ? kTxtOn : kTxtOff) + "\n";
  std::string doseValue, doseUnit;
  ShowDose(st, &doseValue, &doseUnit);
  out += T(kTxtDose) + ": " + doseValue + " " + doseUnit + "\n";
  out += T(kTxtMeasureTime) + ": " + FormatMeasureTime(st.measureTime) + "\n";
  out += T(kTxtClock) + ": " + InstrumentClockText(st, ' ') + "\n";
  out += T(kTxtLanguage) + ": " + fixedtext::LanguageNameUtf8(lang) + "\n";
  const int p = st.deviceDiaryPeriod;
  // The range check guards the table index: a period outside it, such as -1, is printed as its
  // number.
  out += T(kTxtDeviceDiary) + ": " + T(kTxtRecordPeriod) + " " +
         (p >= 0 && p < kDevicePeriodCount ? T(kDevicePeriodTexts[p]) : std::to_string(p)) + ", " +
         T(kTxtRecords) + " " + std::to_string(st.deviceDiaryCount) + "\n";
  // The result can be ignored: Out keeps the error, and FinishStandardOutput works out the exit
  // code from it.
  Out(out);
}

// Gives the exit code. The steps depend on each other: Open, then Settle for a first complete
// block, then Newest to copy it, and Close only once nothing more is needed from the session.
int RunStatus(const CliOptions& opts, bool json, const std::string& unit) {
  // Refused before the session opens, so a usage error never touches the instrument.
  if (!unit.empty() && !json) {
    Message(Text<CliText::UnitNeedsJson>());
    return kExitUsage;
  }
  Session s;
  const int open = s.Open(opts);
  if (open != kExitOk) return open;
  if (!s.Settle(nullptr)) return s.EndedEarly();
  // The newest complete block, with the moment it was read.
  Reading r = s.Newest();
  // One block cannot tell a frozen instrument from a steady one: asked to,
  // wait for the instrument to write another before trusting it.
  if (opts.staleAfter > 0) {
    // Passing the serial of the block in hand makes this wait for a later one; Fresh puts that one
    // in r, so the newer block is printed.
    switch (s.NextBlock(r.serial, &r)) {
      case BlockWait::Fresh: break;
      case BlockWait::Stale: Message(s.StaleText()); return kExitLost;
      case BlockWait::Lost:
      case BlockWait::Interrupted: return s.EndedEarly();
    }
  }
  // r is a local copy, so st stays valid after Close.
  const InstrumentStatus& st = r.status;
  const std::string time = PcTimeIso(r.readAtWall);
  // Closed before printing, so a slow reader of the output does not hold the session open.
  s.Close();
  if (json) {
    Out(StatusJsonText(st, time, unit.empty() ? nullptr : FindDoseUnit(unit)) + "\n");
  } else {
    PrintHuman(st);
  }
  return kExitOk;
}

} // namespace

// opts is captured by reference and must outlive the parsing of app.
void AddStatusCommand(CLI::App& app, CliOptions& opts) {
  CLI::App* cmd =
      app.add_subcommand("status", "Connect, take one fresh status block and print the reading");
  // Shared pointers, because CLI11 fills these values and runs the callback after this function
  // has returned; the callback's copies keep them alive.
  auto json = std::make_shared<bool>(false);
  cmd->add_flag("--json", *json,
                "One JSON object (mode, value, unit, threshold, alarm, statError, dose, "
                "measureTime, background, language, clock, deviceDiary, device, display, time)");
  auto unit = std::make_shared<std::string>();
  cmd->add_option("--unit", *unit,
                  "With --json: the gamma reading and threshold in this unit (" + DoseUnitNames() +
                      ") and the dose in the matching one, named by \"unit\" and \"doseUnit\"")
      ->check(CLI::IsMember(DoseUnitList()));
  AddStaleAfterOption(*cmd, opts);
  cmd->footer(
      "Human texts follow the instrument's language, as the window's do. With --stale-after, "
      "status waits for the instrument to write a second new block before it prints (about a "
      "second), and says so and exits 3 when none comes in that time: a frozen instrument's "
      "last block looks like any other.\n\nExamples:\n"
      "  dosedesk-cli status\n  dosedesk-cli status --json | python3 -c 'import json,sys; "
      "print(json.load(sys.stdin)[\"value\"])'\n"
      "  dosedesk-cli status --json --unit mrem/h\n"
      "  dosedesk-cli status --stale-after 5");
  cmd->callback([&opts, json, unit] { opts.exitCode = RunStatus(opts, *json, *unit); });
}

} // namespace cli
