// diary export | report: the diary's records for a spreadsheet or a script,
// and as a page with the history chart.
#include <CLI/CLI.hpp>

#include <climits>
#include <tuple>
#include <vector>
#include <memory>
#include <string>

#include "cli/console.h"
#include "cli/commands.h"
#include "cli/diary_export.h"
#include "cli/diary_stats.h"
#include "cli/exit_codes.h"
#include "cli/message_text.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "cli/report.h"
#include "cli/session.h"
#include "diary/reader.h"

namespace cli {
namespace {

// What every diary command reads and where it writes.
struct DiaryArgs {
  // All three commands hand this to DiaryReader::Open, and OutputFile::Open gets it too, next to
  // the output path.
  std::string diary;
  // Empty or "-" stands for standard output; RunExport and RunStats test for both spellings when
  // they choose what to say about an output that broke off.
  std::string output;
  // Kept as typed and turned into seconds by ParseRange when the command runs. Empty means no
  // limit on that side.
  std::string from, to;
};

// The base part lets AddRange and OnDiary work on the same fields for every command, while
// RunExport still receives its own type.
struct ExportArgs : DiaryArgs {
  std::string format = "csv";
  // Empty when --unit was not given; RunExport then passes a null unit to ExportRows instead of
  // looking one up.
  std::string unit;
};

struct StatsArgs : DiaryArgs {
  std::string by = "day";
  std::string format = "text";
  // Empty leaves both members of StatsUnits at their defaults.
  std::string unit;
};

// Adds nothing, yet gives OnDiary a type of its own to deduce for RunReport, as the other two
// commands have.
struct ReportArgs : DiaryArgs {};

// What a reader that stopped before the end of a whole diary has to say,
// with what became of the output after it; the exit code.
int Refused(const std::string& path, const DiaryReader& reader, const std::string& after) {
  // Filled only by the cases that leave the switch with break; they share the "not a diary"
  // message and kExitForeignDiary below. The cases that return have a message and code of their
  // own, or none.
  std::string why;
  switch (reader.end()) {
    case DiaryEnd::Whole:
    case DiaryEnd::Reading: return kExitOk;
    // `after` is left out here: the reader never got the file open, so the reason for that is the
    // whole message.
    case DiaryEnd::CannotOpen:
      Message(Text<CliText::PathProblem>(path, WhyNotOpened(reader.openFailure())));
      return kExitUsage;
    // A read error says nothing about whether the file is a diary, so it ends with the usage code
    // and not with the one for a foreign file.
    case DiaryEnd::CannotRead:
      Message(Text<CliText::DiaryCannotBeRead>(path) + ". " + after);
      return kExitUsage;
    case DiaryEnd::Empty: why = Text<CliText::DiaryEmpty>(); break;
    case DiaryEnd::Unfinished: why = Text<CliText::DiaryUnfinished>(); break;
    case DiaryEnd::Foreign:
      // The inner breaks leave only this switch; the break after it is what leads on to the shared
      // message.
      switch (reader.foreign()) {
        case DiaryForeign::Start: why = Text<CliText::DiaryStartsWrong>(); break;
        case DiaryForeign::End: why = Text<CliText::DiaryEndsWrong>(); break;
        case DiaryForeign::Table: why = Text<CliText::DiaryTableEndsEarly>(); break;
      }
      break;
    case DiaryEnd::RowTooLong: why = Text<CliText::DiaryRowTooLong>(); break;
  }
  Message(Text<CliText::NotADiary>(path, why) + ". " + after);
  return kExitForeignDiary;
}

// --from and --to as local seconds; false (and a message) when one is not a time.
bool ParseRange(const std::string& fromText, const std::string& toText, long long* from,
                long long* to) {
  *from = LLONG_MIN;
  *to = LLONG_MAX;
  // Both limits go through one loop, each with its own target and option name, so the message
  // names the option that was wrong. An empty text keeps the extreme value set above. The order of
  // the two is not compared: with --from later than --to no record can pass both tests, and an
  // export holds no records.
  for (const auto& [text, at, name] :
       {std::tuple(fromText, from, "--from"), std::tuple(toText, to, "--to")}) {
    if (!text.empty() && !ParseLocalTime(text, at)) {
      Message(Text<CliText::NotALocalTime>(name, text));
      return false;
    }
  }
  return true;
}

// Opens the range (local seconds), the diary and the output as every diary
// command does and runs the command on them: its exit code, or that of what
// could not be opened (said on standard error).
template <typename Args>
int OnDiary(const Args& a,
            int (*run)(const Args&, DiaryReader&, OutputFile&, long long from, long long to)) {
  // The range is parsed before any file is touched, and the diary is opened before the output, so
  // a mistyped time or a missing diary ends the command with no output opened. Reader and output
  // live in this frame: what `run` leaves uncommitted is dropped when `out` goes out of scope on
  // return.
  long long from = 0, to = 0;
  if (!ParseRange(a.from, a.to, &from, &to)) return kExitUsage;
  DiaryReader reader;
  if (!reader.Open(a.diary)) return Refused(a.diary, reader, Text<CliText::NothingWritten>());
  OutputFile out;
  std::string why;
  if (!out.Open(a.output, a.diary, &why)) {
    Message(why);
    return kExitUsage;
  }
  return run(a, reader, out, from, to);
}

// Puts the output in place: kExitOk, the interrupt's code, or kExitIo
// with what failed.
int Committed(OutputFile& out) {
  std::string why;
  // Commit comes first and the interrupt is asked about only when it fails: an output already in
  // place counts as success even if Ctrl-C came late, and a failure during an interrupt is
  // reported as the interrupt and not as an I/O error.
  if (out.Commit(&why)) return kExitOk;
  if (Interrupted()) return ReportInterrupted();
  Message(why);
  return kExitIo;
}

// Written to a file, the output is put in place only once the whole diary
// proved to be one of ours, so a foreign file leaves nothing behind. Written
// to standard output, the rows go out as they are read (a pipe gets them at
// once, in constant memory); a file that does not start and end like a diary
// gives nothing, and the rare one that proves foreign only further on (a
// second table) ends with exit 6 after the rows before it.
int RunExport(const ExportArgs& a, DiaryReader& reader, OutputFile& out, long long from,
              long long to) {
  // The option check lets only "csv" and "jsonl" through, so whatever is not csv is jsonl. The
  // same kind of check on --unit means FindDoseUnit is asked only for names from DoseUnitList.
  ExportRows rows(a.format == "csv" ? ExportFormat::Csv : ExportFormat::Jsonl,
                  a.unit.empty() ? nullptr : FindDoseUnit(a.unit));
  std::string chunk;
  rows.Begin(&chunk);
  DiaryRecord r;
  bool writing = true; // until a write fails or the program is interrupted
  bool streamed = false; // rows went to standard output already
  while (writing && reader.Next(&r)) {
    // The range is half open: a record exactly at `from` is kept, one exactly at `to` is not, so
    // two exports that meet at midnight share no row. It is `continue` and not `break` because the
    // reader has to reach the end of the file before end() can say Whole.
    if (r.seconds < from || r.seconds >= to) continue;
    rows.Row(r, reader.device(), &chunk);
    // Rows collect until 65536 bytes are there, then go out in one write. A diary whose rows stay
    // below that is written only after the loop, when the whole file has been judged, so even on
    // standard output a foreign one of that size leaves nothing.
    if (chunk.size() >= (1 << 16)) {
      writing = out.Write(chunk);
      chunk.clear();
      // Decides the wording of a later refusal: with a file as output these bytes are not in place
      // yet, so "nothing written" stays true, but on standard output they cannot be taken back.
      streamed = a.output.empty() || a.output == "-";
    }
  }
  // An interrupt stops the writes; the temporary goes with `out`.
  if (Interrupted()) return ReportInterrupted();
  // end() is asked only when reading ended the loop. After a failed write the reader stopped
  // midway and its state says nothing about the diary; Committed reports that case.
  if (writing && reader.end() != DiaryEnd::Whole)
    return Refused(a.diary, reader,
                   streamed ? Text<CliText::ExportNotWhole>() : Text<CliText::NothingWritten>());
  // The remainder, which for an empty range is just what Begin put there. The result is not tested
  // here: the code relies on Commit to return false after a failed write.
  if (writing) out.Write(chunk);
  // Skipped rows are mentioned only once the output is in place, and they do not change the exit
  // code.
  if (const int committed = Committed(out); committed != kExitOk) return committed;
  if (reader.skipped() > 0)
    Message(Text<CliText::RowsPassedOver>(std::to_string(reader.skipped())));
  return kExitOk;
}

int RunStats(const StatsArgs& a, DiaryReader& reader, OutputFile& out, long long from,
             long long to) {
  // Day is what remains when the text is neither hour nor month; the option check has already
  // refused other words. The format below falls back to text in the same way.
  const StatsPeriod by = a.by == "hour"    ? StatsPeriod::Hour
                         : a.by == "month" ? StatsPeriod::Month
                                           : StatsPeriod::Day;
  const StatsFormat format = a.format == "csv"     ? StatsFormat::Csv
                             : a.format == "jsonl" ? StatsFormat::Jsonl
                                                   : StatsFormat::Text;
  StatsUnits units;
  // One table entry serves both members, so readings and doses always change unit together.
  if (!a.unit.empty()) units.rate = units.dose = FindDoseUnit(a.unit);
  std::string chunk = StatsHeader(format, units);
  bool writing = true;
  // DiaryStats calls this for each finished row while records are added or at Finish. It holds
  // `chunk` and `writing` by reference, so a failed write in here also ends the read loop below.
  // Rows that come after a failure are still appended but go nowhere.
  DiaryStats stats(by, from, to, [&](const StatsRow& row) {
    chunk += StatsLine(row, by, format, nullptr, units);
    if (writing && chunk.size() >= (1 << 16)) {
      writing = out.Write(chunk);
      chunk.clear();
    }
  });
  DiaryRecord r;
  // Unlike RunExport, this passes on records outside the range too, since DiaryStats was given the
  // limits. Interrupted is asked at record 0, 4096, 8192 and so on, because a long diary may give
  // few rows and so few writes that an interrupt could stop.
  for (long long n = 0; writing && reader.Next(&r); ++n) {
    if (n % 4096 == 0 && Interrupted()) return ReportInterrupted();
    stats.Add(r);
  }
  if (writing && reader.end() != DiaryEnd::Whole)
    return Refused(a.diary, reader,
                   a.output.empty() || a.output == "-" ? Text<CliText::StatsNotWhole>()
                                                       : Text<CliText::NothingWritten>());
  // Has to come before the totals: rows it still hands to the callback must stand in `chunk` ahead
  // of the "all" rows.
  stats.Finish();
  double annual = 0;
  const bool hasAnnual = stats.AnnualDoseMsv(&annual);
  // Starts at -1, one slot before the first mode, for records without a mode; that makes
  // kModeCount + 1 totals. Slots without records are passed over, so an empty range gives no total
  // rows.
  for (int mode = -1; mode < kModeCount; ++mode) {
    const StatsRow& t = stats.total(mode);
    if (t.count == 0) continue;
    const bool gamma = IsMode(mode, Mode::Gamma);
    // The annual dose goes only to the gamma total, and only when AnnualDoseMsv had a value to
    // give; other rows get a null pointer, as the period rows do.
    chunk += StatsLine(t, by, format, gamma && hasAnnual ? &annual : nullptr, units);
  }
  if (writing) out.Write(chunk);
  return Committed(out);
}

int RunReport(const ReportArgs& a, DiaryReader& reader, OutputFile& out, long long from,
              long long to) {
  ReportStats stats;
  // A false result is taken as an interrupt and nothing else; a diary that is not whole shows in
  // end(), which is asked next.
  if (!stats.ReadAll(reader, Interrupted, from, to))
    return ReportInterrupted(); // nothing is written
  if (reader.end() != DiaryEnd::Whole) return Refused(a.diary, reader, Text<CliText::NothingWritten>());
  // The page is built as one string after the diary proved whole, so no part of it goes out early,
  // whatever the destination.
  out.Write(ReportPage(stats));
  return Committed(out);
}

// The options write straight into `*a` when the command line is parsed, so it must live until
// then. The callers see to that by capturing their shared_ptr in the command's callback.
void AddRange(CLI::App* cmd, DiaryArgs* a) {
  cmd->add_option("--from", a->from,
                  "Only records from this local time on (2026-12-21, 2026-12-21T08:30)")
      ->type_name("T");
  cmd->add_option("--to", a->to, "Only records before this local time")->type_name("T");
}

} // namespace

// Each subcommand follows one pattern: a shared argument struct, options bound to its fields, and
// a callback that holds the struct by value and `opts` by reference. `opts` therefore has to
// outlive the parsing of `app`.
void AddDiaryCommand(CLI::App& app, CliOptions& opts) {
  CLI::App* diary = app.add_subcommand(
      "diary",
      "Read a diary that dosedesk wrote: export its records, statistics by period, or "
      "make a report");
  // Exactly one of export, stats and report; a bare "diary" is a parse error.
  diary->require_subcommand(1);
  diary->footer(
      "No instrument is needed, and the diary is only read. A file that is not a diary written by "
      "dosedesk "
      "(the window's own test: its start, one \"</table>\", its closing tags) is refused with exit "
      "6.");

  CLI::App* ex = diary->add_subcommand("export", "The diary's records as CSV or JSON lines");
  auto e = std::make_shared<ExportArgs>();
  // No CLI::ExistingFile: its narrow stat() misses non-ASCII names on
  // Windows; opening the file says what is wrong anyway.
  ex->add_option("DIARY", e->diary, "The diary (.html)")->required();
  ex->add_option("--format", e->format, "csv (default) or jsonl")
      ->check(CLI::IsMember({"csv", "jsonl"}));
  AddRange(ex, e.get());
  ex->add_option("--output", e->output,
                 "Write FILE instead of standard output: put in place whole when done, keeping the "
                 "permissions of a file that is there (a FIFO or device is written as it is)")
      ->type_name("FILE");
  ex->add_option("--unit", e->unit,
                 "Gamma values in this unit and the dose column in the matching dose unit: " +
                     DoseUnitNames() +
                     "; the dose column is named by it (dose_mrem) and a unit column follows "
                     "the value (default: the diary's uSv/h and mSv, no unit column)")
      ->check(CLI::IsMember(DoseUnitList()));
  ex->footer(
      std::string("CSV columns: ") + kExportHeader +
      "\n  time: the record's local date and time, ISO 8601; mode: "
      "scan|gamma|dose|alpha|beta, empty for a "
      "row without a mode; value: empty for Dose rows; alarm: 1 for the red rows; device: "
      "the title row "
      "above the record, always in double quotes (RFC 4180), with a \"'\" put before a "
      "title that begins with = + - @, a tab or a CR, so that a spreadsheet never takes it for "
      "a formula, and cut at 1024 characters.\nNumber columns hold a number or nothing.\n"
      "To standard output the rows go out as they are read: a file that proves not to be a "
      "diary only past its start and end (a second table) exits 6 after the rows before "
      "it. With --output nothing is written unless the whole file is a diary.\nJSONL: the same "
      "keys, numbers as numbers, empty cells null, alarm "
      "true/false.\n"
      "With --unit the columns are number,time,dose_UNIT,exposure_min,mode,value,unit,stat_error,"
      "alarm,device: the dose in the dose unit (1 Sv = 100 rem; 1 uSv = 100 uR), gamma values in "
      "the rate unit, counts and fluxes as they are; unit names each row's value (empty where "
      "the value is). The digits are the diary's, the point moved: nothing is rounded.\n\n"
      "Examples:\n  dosedesk-cli diary export diary.html --output diary.csv\n"
      "  dosedesk-cli diary export diary.html --from 2026-12-21T08:00 --to 2026-12-22\n"
      "  dosedesk-cli diary export diary.html --unit mrem/h --format jsonl");
  // Runs only after the options passed their checks. Nothing is returned from here: the result
  // travels back through opts.exitCode. OnDiary deduces ExportArgs from both arguments, so struct
  // and function have to match.
  ex->callback([&opts, e] { opts.exitCode = OnDiary(*e, RunExport); });

  CLI::App* st = diary->add_subcommand(
      "stats", "Per hour, day or month and mode: count, min, mean, max, time in alarm, dose");
  auto t = std::make_shared<StatsArgs>();
  st->add_option("DIARY", t->diary, "The diary (.html)")->required();
  st->add_option("--by", t->by,
                 "The period: hour, day (default) or month, in the diary's local time")
      ->check(CLI::IsMember({"hour", "day", "month"}));
  AddRange(st, t.get());
  st->add_option("--format", t->format, "text (default), csv or jsonl")
      ->check(CLI::IsMember({"text", "csv", "jsonl"}));
  st->add_option("--output", t->output,
                 "Write FILE (a new file, replacing one that is there) instead of standard output")
      ->type_name("FILE");
  st->add_option("--unit", t->unit,
                 "Gamma readings in this unit and doses in the matching one: " + DoseUnitNames() +
                     " (default uSv/h, and doses in mSv as the diary keeps them)")
      ->check(CLI::IsMember(DoseUnitList()));
  st->footer(std::string("CSV columns: period,mode,unit,count,min,mean,max,alarm_s,dose_msv,"
                         "annual_dose_msv (with --unit the dose columns name its dose unit: "
                         "dose_usv, dose_nsv, dose_msv, dose_ur, dose_mrem)") +
             "\n  One row per period and mode (mode empty for records without one), in the order "
             "of the periods; then rows with period \"all\" for the whole range, the gamma one "
             "with annual_dose_msv, the mean gamma dose rate over a year (24 x 365.25 h).\n"
             "  min, mean, max: the values (in Dose mode the dose), in the mode's unit; "
             "alarm_s: seconds from each red record to the next record (a pause of over an hour "
             "counts nothing); dose_msv: the dose column's increase from the record before, of "
             "the same instrument, in range; a lower dose than before is a reset by the "
             "dose-clear and counts from zero, never as a negative dose.\n"
             "It reads the diary once, in constant memory.\n\n"
             "Examples:\n  dosedesk-cli diary stats diary.html\n"
             "  dosedesk-cli diary stats diary.html --by month --from 2026-01-01 --format csv\n"
             "  dosedesk-cli diary stats diary.html --unit mrem/h");
  st->callback([&opts, t] { opts.exitCode = OnDiary(*t, RunStats); });

  CLI::App* rp =
      diary->add_subcommand("report", "A self-contained HTML page: history chart and summary");
  auto r = std::make_shared<ReportArgs>();
  rp->add_option("DIARY", r->diary, "The diary (.html)")->required();
  // Required here, while export and stats fall back to standard output.
  rp->add_option("--output", r->output, "The report to write (replaced when it is there)")
      ->type_name("REPORT.html")
      ->required();
  AddRange(rp, r.get());
  rp->footer(
      "One chart panel per mode with records (alarm records in red, alarm periods shaded, device "
      "changes "
      "marked), then per mode the count, first and last record, min, mean and max, the alarm "
      "periods and "
      "the instruments seen, a chart of the daily means and a table per day and mode (the first "
      "400 rows). No script and no network: any browser opens it.\n\n"
      "Examples:\n  dosedesk-cli diary report diary.html --output report.html\n"
      "  dosedesk-cli diary report diary.html --from 2026-12-01 --to 2027-01-01 --output "
      "december.html");
  rp->callback([&opts, r] { opts.exitCode = OnDiary(*r, RunReport); });
}

} // namespace cli
