// status: one fresh status block, as the window would show it, or as JSON.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "cli/console.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "cli/pc_time.h"
#include "cli/reading.h"
#include "cli/session.h"
#include "cli/status_json.h"
#include "display/panel.h"
#include "link/mode.h"
#include "platform/strformat.h"
#include "text/texts.h"
#include "text/title.h"

namespace cli {
namespace {

std::string T(int entry, int language) { return Cp1251ToUtf8(GetUiText(entry, language)); }

// The few words the window has no text for (it shows the alarm as a red bar and a sound).
std::string AlarmLabel(int language) { return language == 0 ? "Тревога" : "Alarm"; }

// The unit the window writes beside the threshold field: the mode's unit unranged.
std::string ThresholdUnit(const ModeInfo& m, int language) {
  return Cp1251ToUtf8(GetUiText(m.unitText, language)) + (m.perArea ? "²" : "");
}

void PrintHuman(const InstrumentStatus& st) {
  const int lang = st.language;
  const WindowReading r = ShowReading(st);
  std::string out = Cp1251ToUtf8(BuildDeviceTitle(IdentityOf(st))) + "\n";
  if (!r.modeTitle.empty()) {
    out += r.modeTitle + ": " + r.valueText + " " + r.unitText + "\n";
    if (!r.infoText.empty()) out += r.infoText + "\n";
    out += r.backgroundText + "\n";
  } else {
    out += StrFormat("mode %d\n", st.mode);
  }
  out += T(29, lang) + ": " + T(st.background == 0 ? 6 : 53, lang) + "\n";
  if (const ModeInfo* shown = FindMode(DisplayedMode(st.mode)))
    out += T(14, lang) + ": " + StrFormat("%0.2f", st.*shown->threshold) + " " +
           ThresholdUnit(*shown, lang) + "\n";
  out += AlarmLabel(lang) + ": " + T(r.alarm ? 53 : 6, lang) + "\n";
  std::string doseValue, doseUnit;
  ShowDose(st, &doseValue, &doseUnit);
  out += T(1, lang) + ": " + doseValue + " " + doseUnit + "\n";
  out += T(55, lang) + ": " + FormatMeasureTime(st.measureTime) + "\n";
  out += T(17, lang) + ": " +
         StrFormat("%04d-%02d-%02d %02d:%02d:%02d", 2000 + st.clockYear, st.clockMonth, st.clockDay,
                   st.clockHour, st.clockMinute, st.clockSecond) +
         "\n";
  out += T(16, lang) + ": " +
         Cp1251ToUtf8(lang == 0 ? fixedtext::Russian() : fixedtext::English()) + "\n";
  static constexpr int kPeriodEntries[4] = {6, 10, 11, 12};
  const int p = st.deviceDiaryPeriod;
  out += T(62, lang) + ": " + T(18, lang) + " " +
         (p >= 0 && p <= 3 ? T(kPeriodEntries[p], lang) : std::to_string(p)) + ", " + T(60, lang) +
         " " + std::to_string(st.deviceDiaryCount) + "\n";
  Out(out);
}

int RunStatus(const CliOptions& opts, bool json) {
  Session s;
  const int open = s.Open(opts);
  if (open != kExitOk) return open;
  InstrumentStatus st;
  if (!s.Settle(&st)) return kExitLost;
  const std::string time = PcTimeNow();
  s.Close();
  if (json) {
    Out(StatusJson(st, time).dump() + "\n");
  } else {
    PrintHuman(st);
  }
  return kExitOk;
}

} // namespace

void AddStatusCommand(CLI::App& app, CliOptions& opts) {
  CLI::App* cmd =
      app.add_subcommand("status", "Connect, take one fresh status block and print the reading");
  auto json = std::make_shared<bool>(false);
  cmd->add_flag("--json", *json,
                "One JSON object (mode, value, unit, threshold, alarm, statError, dose, "
                "measureTime, background, language, clock, deviceDiary, device, display, time)");
  cmd->footer(
      "Human texts follow the instrument's language, as the window's do.\n\nExamples:\n"
      "  dosedesk-cli status\n  dosedesk-cli status --json | python3 -c 'import json,sys; "
      "print(json.load(sys.stdin)[\"value\"])'");
  cmd->callback([&opts, json] { opts.exitCode = RunStatus(opts, *json); });
}

} // namespace cli
