// watch: one row per interval, each from a fresh status block, as CSV or JSONL.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cli/alerts.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/message_text.h"
#include "cli/options.h"
#include "cli/pc_time.h"
#include "cli/row_file.h"
#include "cli/session.h"
#include "cli/status_json.h"
#include "cli/units.h"
#include "cli/words.h"
#include "platform/strformat.h"

namespace cli {
namespace {

struct WatchArgs {
  double every = 1.0;
  long long count = 0; // 0: until interrupted
  std::string format = "csv";
  std::string output;
  std::string unit;
  AlertArgs alerts;
};

using Clock = std::chrono::steady_clock;

// The exit code, the message and the exit sequence of a watch that ended.
int EndWatch(Session& s, BlockWait w) {
  switch (w) {
    case BlockWait::Lost: return kExitLost;
    case BlockWait::Stale: Message(s.StaleText()); return kExitLost;
    case BlockWait::Interrupted: Message(Text<CliText::Interrupted>()); break;
    case BlockWait::Fresh: break;
  }
  s.Close(); // the exit sequence, also after Ctrl-C
  return kExitOk;
}

int RunWatch(const CliOptions& opts, WatchArgs a) {
  if (a.every < kPollPeriod) {
    Message(Text<CliText::EveryRaised>(StrFormat("%.1f", kPollPeriod)));
    a.every = kPollPeriod;
  }
  const bool csv = a.format == "csv";
  const DoseUnit* unit = a.unit.empty() ? nullptr : FindDoseUnit(a.unit);
  std::string error;
  std::unique_ptr<Alerts> alerts = MakeAlerts(a.alerts, AlertLogToStderr, &error);
  if (!error.empty()) {
    Message(error);
    return kExitUsage;
  }
  if (a.alerts.test) return alerts->Test() ? kExitOk : kExitAlertNotSent;
  if (alerts && !alerts->Start()) return kExitUsage;
  RowFile out;
  if (!out.Open(a.output, &error)) {
    Message(error);
    return kExitUsage;
  }
  Session s;
  const int open = s.Open(opts);
  if (open != kExitOk) return s.interrupted() ? kExitOk : open;
  if (csv && out.WantsHeader() && !out.WriteHeader(CsvHeader(unit) + "\n", &error)) {
    if (out.ReaderGone()) return kExitOk;
    if (s.interrupted()) return EndWatch(s, BlockWait::Interrupted);
    Message(error);
    return kExitIo;
  }
  // Each row is the newest block read for it, and never one an earlier row
  // carried: the first is the block the connection read; later ones come
  // from a poll at the row's moment where the 0.7 s pace allows it (polls
  // every 0.7 s in between keep the instrument polled as the window does),
  // or, when that poll brought nothing new, from the next new block. The
  // alerts see every new block, also those between rows.
  uint64_t shown = 0, alerted = 0;
  auto feedAlerts = [&] {
    if (!alerts) return;
    const Reading r = s.Newest();
    if (r.serial != alerted) {
      alerted = r.serial;
      alerts->Block(r.status, PcTimeIso(r.readAtWall));
    }
    alerts->Tick();
  };
  auto poll = [&] {
    const BlockWait w = s.Poll();
    if (w == BlockWait::Fresh) feedAlerts();
    return w;
  };
  Clock::time_point nextRow = Clock::now();
  BlockWait w = s.Settle(nullptr) ? BlockWait::Fresh : BlockWait::Lost;
  if (w == BlockWait::Fresh) feedAlerts();
  for (long long row = 0; w == BlockWait::Fresh && (a.count == 0 || row < a.count);) {
    if (row > 0) {
      while (w == BlockWait::Fresh && After(s.NextPollAllowed(), kPollPeriod) <= nextRow)
        w = poll();
      if (w == BlockWait::Fresh && s.WaitUntil(nextRow)) w = poll();
      else if (w == BlockWait::Fresh) w = BlockWait::Interrupted;
    }
    // Nothing new at the row's moment: polls on at the pace until a new
    // block or the stale time.
    while (w == BlockWait::Fresh && s.Newest().serial <= shown && !s.Stale()) w = poll();
    Reading r;
    if (w == BlockWait::Fresh) w = s.NextBlock(shown, &r);
    if (w != BlockWait::Fresh) break;
    shown = r.serial;
    const std::string time = PcTimeIso(r.readAtWall);
    const std::string line = (csv ? CsvRow(r.status, time, unit) : StatusJsonText(r.status, time, unit)) + "\n";
    if (!out.Write(line, &error)) {
      if (out.ReaderGone()) break; // "| head": the reader has all it wanted
      if (s.interrupted()) { // a write waiting for a reader that stopped
        w = BlockWait::Interrupted;
        break;
      }
      Message(error);
      return kExitIo;
    }
    ++row;
    const Clock::time_point now = Clock::now();
    nextRow = After(nextRow, a.every);
    if (nextRow <= now) nextRow = After(now, a.every); // fell behind: no burst of rows
  }
  // A lost or frozen instrument sends its alert before the program ends.
  if (alerts && (w == BlockWait::Lost || w == BlockWait::Stale)) alerts->EndLost();
  const int code = EndWatch(s, w);
  if (alerts) alerts->Finish();
  return code;
}

} // namespace

void AddWatchCommand(CLI::App& app, CliOptions& opts) {
  CLI::App* cmd =
      app.add_subcommand("watch", "Print one row per interval, each from a fresh status block");
  auto a = std::make_shared<WatchArgs>();
  cmd->add_option("--every", a->every,
                  "Seconds between rows (default 1; at least 0.7, the window's poll period)")
      ->type_name("SECONDS")
      ->check(CLI::Validator(
          [](const std::string& text) {
            // Finite and bounded before it reaches a duration cast; a small
            // one is raised to the poll period later, with a note.
            const double v = std::strtod(text.c_str(), nullptr);
            return IsDecimal(text) && v > 0 && v <= 86400 ? std::string()
                                                          : Text<CliText::WantedEvery>();
          },
          ""));
  cmd->add_option("--count", a->count, "Stop after N rows (default: until Ctrl-C)")
      ->type_name("N")
      ->check(CLI::Validator(
          [](const std::string& text) {
            const bool digits = !text.empty() && text.size() <= 10 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            const long long n = digits ? std::stoll(text) : 0;
            return n >= 1 && n <= 1000000000 ? std::string() : Text<CliText::WantedCount>();
          },
          ""));
  cmd->add_option("--unit", a->unit,
                  "The gamma reading and threshold in this unit (" + DoseUnitNames() +
                      ") and the dose in the matching one; the CSV's dose column and the JSON's "
                      "\"unit\" and \"doseUnit\" name them (default: the instrument's uSv/h, uSv)")
      ->check(CLI::IsMember(DoseUnitList()));
  cmd->add_option("--format", a->format,
                  "csv (default) or jsonl (one status --json object per line)")
      ->check(CLI::IsMember({"csv", "jsonl"}));
  cmd->add_option(
         "--output", a->output,
         "Append to FILE instead of standard output; the CSV header goes only into a new or empty "
         "file, and every row is written whole (one that does not fit on the disk is taken back "
         "off, exit 8)")
      ->type_name("FILE");
  cmd->footer(
      std::string("CSV columns: ") + kCsvHeader +
      "\nEach row is a new complete status block, and its time is when that block was read. "
      "An instrument that writes no new block for --stale-after seconds is frozen: watch says so "
      "and exits 3, as for a lost instrument.\n"
      "Ctrl-C (SIGINT, SIGTERM, SIGHUP) ends the row being written, sends the exit sequence and "
      "exits 0.\n\nExamples:\n  dosedesk-cli watch --every 5 --output dose.csv\n"
      "  dosedesk-cli watch --output dose.csv --alert-above 0.3 --alert-clear-below 0.25 "
      "--alert-command /usr/local/bin/notify-me --alert-remind 30\n"
      "  dosedesk-cli watch --alert-on-alarm --alert-smtp smtp://mail.example.org:587 "
      "--alert-smtp-user me --alert-smtp-password-file ~/.smtp-pass --alert-mail-from "
      "me@example.org "
      "--alert-mail-to me@example.org");
  AddAlertOptions(cmd, &a->alerts);
  AddStaleAfterOption(*cmd, opts);
  cmd->callback([&opts, a] { opts.exitCode = RunWatch(opts, *a); });
}

} // namespace cli
