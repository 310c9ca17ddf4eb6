// diary export | report: the diary's records for a spreadsheet or a script,
// and as a page with the history chart.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "cli/console.h"
#include "cli/commands.h"
#include "cli/diary_export.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "cli/report.h"
#include "cli/session.h"
#include "diary/reader.h"
#include "platform/strformat.h"

namespace cli {
namespace {

struct ExportArgs {
  std::string diary;
  std::string format = "csv";
  std::string output;
};

struct ReportArgs {
  std::string diary;
  std::string output;
};

// What a reader that stopped before the end of a whole diary has to say; the
// exit code.
int Refused(const std::string& path, const DiaryReader& reader, const char* after) {
  const char* why = nullptr;
  switch (reader.end()) {
    case DiaryEnd::Whole:
    case DiaryEnd::Reading: return kExitOk;
    case DiaryEnd::CannotOpen:
      Message(StrFormat("\"%s\" %s", path.c_str(), WhyNotOpened(reader.openFailure()).c_str()));
      return kExitUsage;
    case DiaryEnd::CannotRead:
      Message(StrFormat("\"%s\" could not be read%s", path.c_str(), after));
      return kExitUsage;
    case DiaryEnd::Empty: why = "it is empty"; break;
    case DiaryEnd::Unfinished:
      why =
          "it ends in a piece of a write that was never completed (choose it once in dosedesk to "
          "complete it)";
      break;
    case DiaryEnd::Foreign:
      why =
          "it does not start like one, does not end with the diary's closing tags, or does not "
          "hold exactly one \"</table>\"";
      break;
    case DiaryEnd::RowTooLong:
      why = "it holds a row longer than a diary's rows can be (1 MB)";
      break;
  }
  Message(StrFormat("\"%s\" is not a diary written by dosedesk (%s)%s", path.c_str(), why, after));
  return kExitForeignDiary;
}

// Written to a file, the output is put in place only once the whole diary
// proved to be one of ours, so a foreign file leaves nothing behind. Written
// to standard output, the rows go out as they are read (a pipe gets them at
// once, in constant memory); a file that does not start and end like a diary
// gives nothing, and the rare one that proves foreign only further on (a
// second table) ends with exit 6 after the rows before it.
int RunExport(const ExportArgs& a) {
  DiaryReader reader;
  if (!reader.Open(a.diary)) return Refused(a.diary, reader, ". Nothing was written.");
  std::string why;
  OutputFile out;
  if (!out.Open(a.output, a.diary, &why)) {
    Message(why);
    return kExitUsage;
  }
  ExportRows rows(a.format == "csv" ? ExportFormat::Csv : ExportFormat::Jsonl);
  std::string chunk;
  rows.Begin(&chunk);
  DiaryRecord r;
  bool writing = true; // until a write fails or the program is interrupted
  while (writing && reader.Next(&r)) {
    rows.Row(r, reader.device(), &chunk);
    if (chunk.size() >= (1 << 16)) {
      writing = out.Write(chunk);
      chunk.clear();
    }
  }
  if (writing && reader.end() != DiaryEnd::Whole)
    return Refused(a.diary, reader,
                   a.output.empty() || a.output == "-"
                       ? ". The rows written before this are not a whole export."
                       : ". Nothing was written.");
  if (writing) out.Write(chunk);
  if (!out.Commit(&why)) {
    Message(why);
    return kExitIo;
  }
  if (reader.skipped() > 0)
    Message(StrFormat("%lld rows that are not records of this program were passed over",
                      reader.skipped()));
  return kExitOk;
}

int RunReport(const ReportArgs& a) {
  DiaryReader reader;
  if (!reader.Open(a.diary)) return Refused(a.diary, reader, ". Nothing was written.");
  std::string why;
  OutputFile out;
  if (!out.Open(a.output, a.diary, &why)) {
    Message(why);
    return kExitUsage;
  }
  ReportStats stats;
  if (!stats.ReadAll(reader, Interrupted)) {
    Message("interrupted; nothing was written");
    return kExitIo;
  }
  if (reader.end() != DiaryEnd::Whole) return Refused(a.diary, reader, ". Nothing was written.");
  out.Write(ReportPage(stats));
  if (!out.Commit(&why)) {
    Message(why);
    return kExitIo;
  }
  return kExitOk;
}

} // namespace

void AddDiaryCommand(CLI::App& app, CliOptions& opts) {
  CLI::App* diary = app.add_subcommand(
      "diary", "Read a diary that dosedesk wrote: export its records, or make a report");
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
  ex->add_option("--output", e->output,
                 "Write FILE instead of standard output: put in place whole when done, keeping the "
                 "permissions of a file that is there (a FIFO or device is written as it is)")
      ->type_name("FILE");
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
      "true/false.\n\n"
      "Example:\n  dosedesk-cli diary export diary.html --output diary.csv");
  ex->callback([&opts, e] { opts.exitCode = RunExport(*e); });

  CLI::App* rp =
      diary->add_subcommand("report", "A self-contained HTML page: history chart and summary");
  auto r = std::make_shared<ReportArgs>();
  rp->add_option("DIARY", r->diary, "The diary (.html)")->required();
  rp->add_option("--output", r->output, "The report to write (replaced when it is there)")
      ->type_name("REPORT.html")
      ->required();
  rp->footer(
      "One chart panel per mode with records (alarm records in red, alarm periods shaded, device "
      "changes "
      "marked), then per mode the count, first and last record, min, mean and max, the alarm "
      "periods and "
      "the instruments seen. No script and no network: any browser opens it.\n\n"
      "Example:\n  dosedesk-cli diary report diary.html --output report.html");
  rp->callback([&opts, r] { opts.exitCode = RunReport(*r); });
}

} // namespace cli
