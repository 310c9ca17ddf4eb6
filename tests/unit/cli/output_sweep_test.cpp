// The terminal program's output files under the fault sweep: every seam call
// that watch's log and an export's replacement make is made to fail, and
// separately to come up short, in a run of its own. Whatever fails, the log
// holds only whole rows (those before the fault), a replaced file is the old
// one or the whole new one (with the old one's permissions), no temporary
// is left beside it, and the failure is reported under the user's path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/output_file.h"
#include "cli/row_file.h"
#include "platform/fault.h"
#include "tests/unit/test_files.h"

namespace {

namespace fault = plat::fault;
using fault::Outcome;

std::vector<std::string> Rows() {
  std::vector<std::string> rows;
  for (int i = 0; i < 4; ++i)
    rows.push_back("2026-01-0" + std::to_string(i + 1) + ",gamma,0.1" + std::to_string(i) + "\n");
  return rows;
}

void Put(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

struct LogRun {
  bool failed = false;
  std::string error;
  long calls = 0;
};

// A header when the log is new, then the rows, as watch writes them; the
// log is closed (and, when it got no row, removed) at the end.
LogRun WriteLog(const std::string& path, long failAt, Outcome how) {
  fault::Reset();
  if (failAt > 0) fault::FailNthAny(failAt, how);
  LogRun run;
  {
    cli::RowFile log;
    if (!log.Open(path, &run.error)) {
      run.failed = true;
    } else if (log.WantsHeader() && !log.WriteHeader("time,mode,value\n", &run.error)) {
      run.failed = true;
    } else {
      for (const std::string& row : Rows()) {
        if (!log.Write(row, &run.error)) {
          run.failed = true;
          break;
        }
      }
    }
  }
  run.calls = fault::CallsAny();
  fault::Reset();
  return run;
}

class LogSweep : public ::testing::TestWithParam<bool> {
}; // a log that is there already, or a new one

TEST_P(LogSweep, HoldsOnlyWholeRowsWhateverFails) {
  const bool existing = GetParam();
  const std::string before = existing ? "time,mode,value\nold,gamma,1\n" : "";
  const std::string header = existing ? "" : "time,mode,value\n";
  testutil::TempDir dir("rowlog");
  const std::string path = (dir / "log.csv").string();
  if (existing) Put(path, before);
  const LogRun clean = WriteLog(path, 0, Outcome::Pass);
  ASSERT_FALSE(clean.failed) << clean.error;
  ASSERT_GT(clean.calls, 8);
  for (Outcome how : {Outcome::Fail, Outcome::Short}) {
    for (long n = 1; n <= clean.calls; ++n) {
      SCOPED_TRACE("seam call " + std::to_string(n) +
                   (how == Outcome::Fail ? " fails" : " is short"));
      std::filesystem::remove(path);
      if (existing) Put(path, before);
      const LogRun r = WriteLog(path, n, how);
      bool exists = false;
      const std::string after = testutil::ReadFile(path, &exists);
      std::size_t rows = 0;
      std::string expected = before + header;
      // What the log holds is the old content, the header and some of the
      // rows, each whole; a new log without a row is not left behind.
      while (rows < Rows().size() && after.size() > expected.size()) expected += Rows()[rows++];
      if (!existing && rows == 0) {
        EXPECT_FALSE(exists) << "a new log that got no row is left: \"" << after << "\"";
      } else {
        EXPECT_EQ(after, expected);
      }
      if (r.failed) {
        EXPECT_NE(r.error.find(path), std::string::npos) << r.error;
        EXPECT_LT(rows, Rows().size());
      } else {
        // A fault the run did not see must not have cost a row: the cut-back
        // only ever follows a reported failure.
        EXPECT_EQ(rows, Rows().size()) << "rows lost without a word";
      }
    }
  }
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"log.csv"});
}

INSTANTIATE_TEST_SUITE_P(Logs, LogSweep, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Existing" : "New"; });

struct ExportRun {
  bool ok = false;
  std::string error;
  long calls = 0;
};

std::string NewContent() {
  std::string s;
  for (int i = 0; i < 9000; ++i) s += "record " + std::to_string(i) + ",0.25,1\n";
  return s; // beyond one buffer, so the writes happen before the commit too
}

ExportRun Export(const std::string& path, const std::string& source, long failAt, Outcome how) {
  fault::Reset();
  if (failAt > 0) fault::FailNthAny(failAt, how);
  ExportRun run;
  {
    cli::OutputFile out;
    if (out.Open(path, source, &run.error)) {
      const std::string all = NewContent();
      bool written = true;
      for (std::size_t at = 0; written && at < all.size(); at += 4096)
        written = out.Write(all.substr(at, 4096));
      run.ok = out.Commit(&run.error) && written;
    }
  }
  run.calls = fault::CallsAny();
  fault::Reset();
  return run;
}

class ReplaceSweep : public ::testing::TestWithParam<bool> {}; // replacing a file, or a new one

TEST_P(ReplaceSweep, OldFileOrWholeNewOneWhateverFails) {
  const bool existing = GetParam();
  testutil::TempDir dir("replace");
  const std::string path = (dir / "out.csv").string();
  const std::string source = (dir / "diary.html").string();
  Put(source, "<html>");
  const std::string old = "the old export\n";
  auto reset = [&] {
    std::filesystem::remove(path);
    if (existing) {
      Put(path, old);
      ::chmod(path.c_str(), 0640);
    }
  };
  reset();
  const ExportRun clean = Export(path, source, 0, Outcome::Pass);
  ASSERT_TRUE(clean.ok) << clean.error;
  for (Outcome how : {Outcome::Fail, Outcome::Short}) {
    for (long n = 1; n <= clean.calls; ++n) {
      SCOPED_TRACE("seam call " + std::to_string(n) +
                   (how == Outcome::Fail ? " fails" : " is short"));
      reset();
      const ExportRun r = Export(path, source, n, how);
      bool exists = false;
      const std::string after = testutil::ReadFile(path, &exists);
      if (r.ok) {
        EXPECT_EQ(after, NewContent());
      } else {
        EXPECT_EQ(exists, existing);
        EXPECT_EQ(after, existing ? old : "");
        EXPECT_NE(r.error.find("\"" + path + "\""), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find("/.out.csv."), std::string::npos)
            << "names the temporary: " << r.error;
      }
      if (exists && existing) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
      }
      std::vector<std::string> want{"diary.html"};
      if (exists) want.push_back("out.csv");
      EXPECT_EQ(Names(dir.path()), want) << "a temporary is left";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, ReplaceSweep, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Existing" : "New"; });

} // namespace
