// diary export | report: the diary's records for a spreadsheet or a script,
// and as a page with the history chart.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/commands.h"
#include "cli/diary_reader.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "cli/report.h"
#include "cli/status_json.h"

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

constexpr const char* kExportHeader =
    "number,time,dose_msv,exposure_min,mode,value,stat_error,alarm,device";

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The diary's number texts are printf's "%0.Nf" and "%d": JSON numbers as
// they stand, except "nan" and "inf", which JSON has no word for.
bool IsJsonNumber(const std::string& s) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == digits || (s[digits] == '0' && i - digits > 1)) return false;
  if (i < s.size() && s[i] == '.') {
    const std::size_t frac = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == frac) return false;
  }
  return i == s.size();
}

void JsonNumber(std::string& out, const char* key, const std::string& v) {
  out += key;
  out += IsJsonNumber(v) ? v : std::string("null");
}

// The whole file is looked at before anything is written: a foreign file
// leaves no output behind. kExitOk when it is a diary of ours; otherwise the
// message is on standard error and this is the exit code.
int Checked(const std::string& path) {
  std::string why;
  switch (VerifyDiary(path, &why)) {
    case DiaryCheck::Ours: return kExitOk;
    case DiaryCheck::Unreadable:
      std::fprintf(stderr, "dosedesk-cli: \"%s\" %s\n", path.c_str(), why.c_str());
      return kExitUsage;
    case DiaryCheck::Foreign: break;
  }
  std::fprintf(
      stderr,
      "dosedesk-cli: \"%s\" is not a diary written by dosedesk (%s). Nothing was written.\n",
      path.c_str(), why.c_str());
  return kExitForeignDiary;
}

int RunExport(const ExportArgs& a) {
  if (const int rc = Checked(a.diary); rc != kExitOk) return rc;
  std::string why;
  DiaryReader reader;
  if (!reader.Open(a.diary, &why)) {
    std::fprintf(stderr, "dosedesk-cli: \"%s\" %s\n", a.diary.c_str(), why.c_str());
    return kExitUsage;
  }
  OutputFile out;
  if (!out.Open(a.output, a.diary, &why)) {
    std::fprintf(stderr, "dosedesk-cli: %s\n", why.c_str());
    return kExitUsage;
  }
  const bool csv = a.format == "csv";
  std::string chunk;
  if (csv) chunk = std::string(kExportHeader) + "\n";
  int titleSeen = -2;
  std::string device; // the current title as a CSV field or a JSON string
  DiaryRecord r;
  while (reader.Next(&r)) {
    if (r.titleIndex != titleSeen) {
      titleSeen = r.titleIndex;
      device = csv ? CsvField(reader.device())
                   : nlohmann::json(reader.device())
                         .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    const bool hasMode = r.mode >= 0;
    if (csv) {
      chunk += r.number;
      chunk += ',';
      chunk += r.time;
      chunk += ',';
      chunk += r.dose;
      chunk += ',';
      chunk += r.exposure;
      chunk += ',';
      if (hasMode) chunk += ModeName(r.mode);
      chunk += ',';
      chunk += r.value;
      chunk += ',';
      chunk += r.statError;
      chunk += r.alarm ? ",1," : ",0,";
      chunk += device;
      chunk += '\n';
    } else {
      JsonNumber(chunk, "{\"number\":", r.number);
      chunk += ",\"time\":\"";
      chunk += r.time;
      JsonNumber(chunk, "\",\"dose_msv\":", r.dose);
      JsonNumber(chunk, ",\"exposure_min\":", r.exposure);
      chunk += ",\"mode\":";
      chunk += hasMode ? std::string("\"") + ModeName(r.mode) + "\"" : std::string("null");
      JsonNumber(chunk, ",\"value\":", r.value);
      JsonNumber(chunk, ",\"stat_error\":", r.statError);
      chunk += r.alarm ? ",\"alarm\":true,\"device\":" : ",\"alarm\":false,\"device\":";
      chunk += r.titleIndex < 0 ? std::string("null") : device;
      chunk += "}\n";
    }
    if (chunk.size() >= (1 << 16)) {
      if (!out.Write(chunk)) break;
      chunk.clear();
    }
  }
  if (!reader.error().empty()) {
    std::fprintf(stderr, "dosedesk-cli: \"%s\": %s. Nothing was written.\n", a.diary.c_str(),
                 reader.error().c_str());
    return kExitForeignDiary;
  }
  out.Write(chunk);
  if (!out.Commit(&why)) {
    std::fprintf(stderr, "dosedesk-cli: %s\n", why.c_str());
    return kExitIo;
  }
  if (reader.skipped() > 0)
    std::fprintf(stderr,
                 "dosedesk-cli: %lld rows that are not records of this program were passed over\n",
                 reader.skipped());
  return kExitOk;
}

int RunReport(const ReportArgs& a) {
  if (const int rc = Checked(a.diary); rc != kExitOk) return rc;
  std::string why;
  OutputFile out;
  if (!out.Open(a.output, a.diary, &why)) {
    std::fprintf(stderr, "dosedesk-cli: %s\n", why.c_str());
    return kExitUsage;
  }
  if (!WriteReport(a.diary, out, &why)) {
    std::fprintf(stderr, "dosedesk-cli: \"%s\": %s. Nothing was written.\n", a.diary.c_str(),
                 why.c_str());
    return kExitForeignDiary;
  }
  if (!out.Commit(&why)) {
    std::fprintf(stderr, "dosedesk-cli: %s\n", why.c_str());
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
                 "Write FILE (a new file, replacing one that is there) instead of standard output")
      ->type_name("FILE");
  ex->footer(std::string("CSV columns: ") + kExportHeader +
             "\n  time: the record's local date and time, ISO 8601; mode: "
             "scan|gamma|dose|alpha|beta, empty for a "
             "row without a mode; value: empty for Dose rows; alarm: 1 for the red rows; device: "
             "the title row "
             "above the record.\nJSONL: the same keys, numbers as numbers, empty cells null, alarm "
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
