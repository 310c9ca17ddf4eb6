// Any bytes at all can be handed to diary export and report. The reader
// must end on Whole exactly for the files the window takes as its diaries,
// every record it gives must become one CSV record of nine fields and one
// JSON object of the same nine keys with nothing non-finite, and the report
// must be a page without a script whose coordinates are all finite.
// (tests/fuzz/replay_diary_reader.py reads the same outputs with Python's
// csv and json over the corpus after the fuzz run.)
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cli/diary_export.h"
#include "cli/report.h"
#include "cli/report_stats.h"
#include "diary/reader.h"
#include "diary/scan.h"
#include "platform/clock.h"
#include "platform/testing.h"
#include "tests/unit/test_files.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "diary_reader_fuzz: %s\n", what);
    std::abort();
  }
}

const std::string& DiaryPath() {
  static const testutil::TempDir folder{"readerfuzz"};
  static const std::string path = folder.str() + "/diary.html";
  return path;
}

// The fields of each record of RFC 4180 text (quoted fields may hold
// commas, quotes doubled and line breaks): the tests' own reading.
std::vector<std::vector<std::string>> CsvRecords(std::string_view text) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> rec;
  std::string field;
  bool quoted = false, inQuotes = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inQuotes) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        inQuotes = false;
      } else {
        field += c;
      }
      continue;
    }
    if (c == '"') {
      Check(field.empty() && !quoted, "a quote inside an unquoted CSV field");
      inQuotes = quoted = true;
    } else if (c == ',') {
      rec.push_back(field);
      field.clear();
      quoted = false;
    } else if (c == '\n') {
      rec.push_back(field);
      out.push_back(rec);
      rec.clear();
      field.clear();
      quoted = false;
    } else {
      Check(!quoted, "text after a closing quote");
      Check(c != '\r', "a bare CR outside quotes");
      field += c;
    }
  }
  Check(!inQuotes && field.empty() && rec.empty(), "the CSV does not end with a whole record");
  return out;
}

bool PlainNumberOrEmpty(const std::string& s) { return s.empty() || cli::IsPlainNumber(s); }

void CheckExports(const std::string& csv, const std::string& jsonl, std::size_t records) {
  const auto rows = CsvRecords(csv);
  Check(rows.size() == records + 1, "CSV records differ from the reader's");
  for (const auto& r : rows) Check(r.size() == 9, "a CSV record without nine fields");
  for (std::size_t i = 1; i < rows.size(); ++i) {
    for (int k : {0, 2, 3, 5, 6})
      Check(PlainNumberOrEmpty(rows[i][k]), "a number column holds text");
    const std::string& device = rows[i][8];
    Check(device.empty() || std::string_view("=+-@\t\r").find(device[0]) == std::string_view::npos,
          "a title a spreadsheet would run");
  }
  std::size_t lines = 0;
  std::size_t from = 0;
  while (from < jsonl.size()) {
    const std::size_t nl = jsonl.find('\n', from);
    Check(nl != std::string::npos, "a JSON line without its end");
    const auto j = nlohmann::json::parse(jsonl.substr(from, nl - from), nullptr, false);
    Check(!j.is_discarded() && j.is_object() && j.size() == 9,
          "a JSON line is not an object of nine keys");
    for (const auto& [key, value] : j.items())
      if (value.is_number())
        Check(std::isfinite(value.get<double>()), "a JSON number is not finite");
    ++lines;
    from = nl + 1;
  }
  Check(lines == records, "JSON lines differ from the reader's records");
}

void CheckPage(const std::string& page) {
  Check(page.find("<script") == std::string::npos, "a script in the report");
  // Every number the panels hold is finite: printf's "nan" and "inf" are in
  // none of them (the panels' texts are the page's own, and times of digits).
  for (std::size_t at = page.find("<svg"); at != std::string::npos;
       at = page.find("<svg", at + 1)) {
    const std::size_t end = page.find("</svg>", at);
    Check(end != std::string::npos, "a panel without its end");
    const std::string_view svg(page.data() + at, end - at);
    Check(svg.find("nan") == std::string_view::npos && svg.find("inf") == std::string_view::npos,
          "a non-finite number in a panel");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  // The file does not change while it is read: the reader's second look at
  // a wrong tail need not wait for an append to finish.
  plat::SetSleepCap(1);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(DiaryPath(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Reads of a size the input chooses, so that the ends of reads fall anywhere.
  const std::size_t readSize = size % 7 == 0 ? kDiaryReadSize : 1 + size % 61;
  DiaryReader reader(readSize);
  cli::ExportRows csvRows(cli::ExportFormat::Csv), jsonRows(cli::ExportFormat::Jsonl);
  std::string csv, jsonl;
  csvRows.Begin(&csv);
  std::size_t records = 0;
  if (reader.Open(DiaryPath())) {
    DiaryRecord r;
    while (reader.Next(&r)) {
      csvRows.Row(r, reader.device(), &csv);
      jsonRows.Row(r, reader.device(), &jsonl);
      ++records;
    }
  }
  Check(reader.end() != DiaryEnd::Reading, "the reader stopped without a verdict");
  Check((reader.end() == DiaryEnd::Whole) == (ScanDiaryBytes(bytes).content == DiaryContent::Diary),
        "the reader and the window's scan disagree on what is a diary");
  CheckExports(csv, jsonl, records);
  // The report reads the file as diary report does, daily figures included.
  DiaryReader again(readSize);
  cli::ReportStats stats;
  if (again.Open(DiaryPath())) stats.ReadAll(again, [] { return false; });
  CheckPage(cli::ReportPage(stats));
  return 0;
}
