// The streaming test of a diary file against the same verdicts on the whole
// content in memory, at block sizes that put every needle across a block
// boundary somewhere, and the torn pieces of this program's own writes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "diary/format.h"
#include "diary/scan.h"
#include "diary/store.h"
#include "link/mode.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "tests/unit/diary/diary_bytes.h"
#include "tests/unit/diary/diary_oracle.h"
#include "tests/unit/test_files.h"

namespace {
using namespace diarytest;

// Each test gets its own temporary directory. The file d.html in it is rewritten for every case,
// so no case depends on what an earlier one left there.
class Scan : public testing::Test {
 protected:
  // Scans the same bytes twice, from a file and from memory, and fails if the two disagree. The
  // file's result is returned, so one check by the caller covers both routes. The size is not
  // compared here; the block size test checks it.
  DiaryScan ScanOf(const std::string& bytes, std::size_t block) {
    const std::string path = temp_.str() + "/d.html";
    {
      // The inner braces end the stream's life, so its buffer is flushed and the file closed
      // before OpenFile sees it. Binary mode keeps line ends as given, and trunc drops the tail of
      // a longer earlier case.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    const plat::FileHandle f = plat::OpenFile(path, plat::OpenKind::DiaryReadWrite);
    EXPECT_NE(f, plat::kNoFile);
    DiaryScan s;
    EXPECT_TRUE(ScanDiaryFile(f, &s, block));
    plat::CloseFile(f);
    // The same verdicts on the bytes in memory.
    const DiaryScan m = ScanDiaryBytes(bytes, block);
    EXPECT_EQ(m.content, s.content);
    EXPECT_EQ(m.records, s.records);
    EXPECT_EQ(m.hasTitle, s.hasTitle);
    EXPECT_EQ(m.lastTitle, s.lastTitle);
    EXPECT_EQ(m.goodSize, s.goodSize);
    return s;
  }
  testutil::TempDir temp_{"scan"};
};

InstrumentStatus Gamma() {
  InstrumentStatus st;
  st.language = 1;
  st.mode = ModeCode(Mode::Gamma);
  return st;
}
const plat::LocalTime kT{2024, 2, 3, 10, 15, 0};

// Builds a finished diary: the empty one opened at its end, a title row, n records, then the
// closing tags again. Every third record is an alarm, so n = 7 gives alarms at 3 and 6.
std::string Rows(int language, int n, const std::string& title = kTitle) {
  std::string s = WithoutClosing(EmptyDiary(language)) + TitleRow(title);
  for (int i = 1; i <= n; ++i) s += RecordRow(i, Gamma(), i % 3 == 0, kT);
  return s + kClosing;
}

TEST_F(Scan, GivesTheVerdictsOfTheWholeContentAtAnyBlockSize) {
  const std::string rows = Rows(1, 7);
  // The title passed in ends in "<p", so the beginning of a tag also turns up where no tag is
  // meant.
  const std::string ru = Rows(0, 3, "\xC1\xEB\xEE\xEA p<p");
  // The cases mix whole diaries, a second title with and without rows after it, foreign markup,
  // cut-off diaries, and bare tags whose beginning or end is missing.
  const std::string cases[] = {
      "",
      EmptyDiary(1),
      EmptyDiary(0),
      rows,
      ru,
      WithoutClosing(rows) + TitleRow("second") + RecordRow(8, Gamma(), 0, kT) + kClosing,
      WithoutClosing(rows) + TitleRow("last, no rows after it") + kClosing,
      "<html><body><table><tr><td>1</td></tr></table></body></html>",
      rows + "\n",
      WithoutClosing(rows) + "</table><table>" + kClosing,
      TitleRow(kTitle) + kClosing,
      kClosing,
      std::string(400, '\0'),
      EmptyDiary(1).substr(0, 110),
      rows.substr(0, rows.size() - 60),
      "<p>",
      "<p",
      "p>",
      "<p>text without end",
  };
  for (const std::string& c : cases) {
    std::string title;
    // The expected title comes from the whole string and cannot depend on the block, so it is
    // taken once per case.
    const bool hasTitle = LastTitleText(c, &title);
    // Block 1 puts a boundary between every two bytes, while 1 << 20 lets short content arrive in
    // a single read.
    for (std::size_t block : {1, 2, 3, 5, 8, 21, 22, 26, 27, 28, 64, 333, 4096, 1 << 20}) {
      SCOPED_TRACE("block " + std::to_string(block) + ": " + c.substr(0, 60));
      const DiaryScan s = ScanOf(c, block);
      const DiaryContent memory = ClassifyDiary(c);
      EXPECT_EQ(s.size, static_cast<long long>(c.size()));
      // The classifier working in memory has no such verdict for these bytes and must call them
      // Foreign. The counts are skipped because the scan's refer to the repaired diary, not to the
      // bytes as they stand.
      if (s.content == DiaryContent::Unfinished) {
        // Counted as it will be once repaired: the next test's business.
        EXPECT_EQ(memory, DiaryContent::Foreign);
        continue;
      }
      EXPECT_EQ(s.content, memory);
      EXPECT_EQ(s.records, CountRecords(c));
      EXPECT_EQ(s.hasTitle, hasTitle);
      if (hasTitle) {
        EXPECT_EQ(s.lastTitle, title);
      }
    }
  }
}

// A write of this program that could neither finish nor be taken back is
// found, with the size of the diary once the closing tags are back; anything
// else with the diary's header stays foreign, and is never changed.
TEST_F(Scan, TornPiecesOfOurOwnWritesAreUnfinishedDiaries) {
  const std::string good = Rows(1, 4);
  const std::string front = WithoutClosing(good);
  // The size expected whenever the torn piece is dropped and the closing tags are written back
  // over the cut.
  const long long goodSize = static_cast<long long>(good.size());
  // The pieces below are cut from complete writes, each a row followed by the closing tags.
  // Cutting 10 bytes from the end therefore still leaves the whole record, which is why that case
  // expects the record's length on top of goodSize.
  const std::string row = RecordRow(5, Gamma(), 0, kT) + kClosing;
  const std::string alarm = RecordRow(5, Gamma(), 1, kT) + kClosing;
  const std::string title = TitleRow("next instrument") + kClosing;
  const std::string slack(kClosingTagsLen, ' ');
  // goodSize is compared for Unfinished cases only. There 0 means that not even the diary's header
  // was written whole, so nothing can be kept; in Foreign cases the 0 is a filler.
  struct Case {
    const char* what;
    std::string bytes;
    DiaryContent content;
    long long goodSize;
  } cases[] = {
      {"half a record", front + row.substr(0, row.size() / 2), DiaryContent::Unfinished, goodSize},
      {"half an alarm record", front + alarm.substr(0, alarm.size() / 2), DiaryContent::Unfinished,
       goodSize},
      {"a record up to its closing tags", front + row.substr(0, row.size() - 10),
       DiaryContent::Unfinished, goodSize + static_cast<long long>(row.size()) - kClosingTagsLen},
      {"a few bytes of a record", front + row.substr(0, 5), DiaryContent::Unfinished, goodSize},
      {"the front of a title row", front + title.substr(0, 40), DiaryContent::Unfinished, goodSize},
      {"a title row without its closing tags",
       front + title.substr(0, title.size() - kClosingTagsLen), DiaryContent::Unfinished,
       goodSize + static_cast<long long>(title.size()) - kClosingTagsLen},
      {"the closing tags and part of the slack", good + slack.substr(0, 9),
       DiaryContent::Unfinished, goodSize},
      {"the closing tags and the whole slack", good + slack, DiaryContent::Unfinished, goodSize},
      {"no closing tags at all", front, DiaryContent::Unfinished, goodSize},
      {"the front of a new English diary", EmptyDiary(1).substr(0, 166), DiaryContent::Unfinished,
       0},
      {"the front of a new Russian diary", EmptyDiary(0).substr(0, 170), DiaryContent::Unfinished,
       0},
      {"a new diary and half a title row", WithoutClosing(EmptyDiary(0)) + title.substr(0, 30),
       DiaryContent::Unfinished, static_cast<long long>(EmptyDiary(0).size())},
      // Not provably ours: left alone.
      {"blanks over a piece the cut could not take", good + slack + slack + slack,
       DiaryContent::Unfinished, goodSize},
      {"slack that is not all blanks", good + slack + "x", DiaryContent::Foreign, 0},
      {"two rows in one piece", front + "<tr align = center><td>5<tr align = center>",
       DiaryContent::Foreign, 0},
      {"a line end after the tags", good + "\n", DiaryContent::Foreign, 0},
      {"slack and a torn row behind it", good + slack + row.substr(44, 20), DiaryContent::Foreign,
       0},
      {"a record with a line break", front + "<tr align = center><td>5\n", DiaryContent::Foreign,
       0},
      {"someone's markup after the rows", front + "<div>", DiaryContent::Foreign, 0},
      {"a second table", front + "</table><table>" + row.substr(0, 30), DiaryContent::Foreign, 0},
      {"too short a front to be ours", EmptyDiary(1).substr(0, 20), DiaryContent::Foreign, 0},
      {"a front of the header, then other bytes", EmptyDiary(1).substr(0, 150) + "x",
       DiaryContent::Foreign, 0},
  };
  for (const Case& c : cases) {
    for (std::size_t block : {7, 27, 1 << 20}) {
      SCOPED_TRACE(std::string(c.what) + ", block " + std::to_string(block));
      const DiaryScan s = ScanOf(c.bytes, block);
      EXPECT_EQ(s.content, c.content);
      if (c.content == DiaryContent::Unfinished) {
        EXPECT_EQ(s.goodSize, c.goodSize);
        // What is counted is what stays once the piece is gone.
        if (c.goodSize > 0) {
          // Does by hand what the verdict promises: keep goodSize less the closing tags, then
          // append the tags. For a good diary with 9 blanks behind it, this cuts back to front and
          // gives good again.
          const std::string repaired =
              c.bytes.substr(0, static_cast<std::size_t>(c.goodSize) - kClosingTagsLen) + kClosing;
          // An assertion, because the record count below means nothing if the repaired bytes are
          // not a diary.
          ASSERT_EQ(ClassifyDiary(repaired), DiaryContent::Diary);
          EXPECT_EQ(s.records, CountRecords(repaired));
          std::string title;
          if (s.hasTitle) {
            EXPECT_TRUE(LastTitleText(repaired, &title) && title == s.lastTitle);
          }
        }
      }
    }
  }
}

TEST_F(Scan, AFailedReadIsNoVerdict) {
  const std::string path = temp_.str() + "/d.html";
  {
    std::ofstream out(path, std::ios::binary);
    out << Rows(1, 3);
  }
  // All three rounds share this handle, so a failed scan must leave it usable for the next one.
  const plat::FileHandle f = plat::OpenFile(path, plat::OpenKind::DiaryReadWrite);
  for (int nth : {1, 2, 5}) {
    // Clears the previous round's fault before arming a new one, so that the rounds do not mix.
    plat::fault::Reset();
    plat::fault::FailNth(plat::fault::Call::ReadAt, nth);
    DiaryScan s;
    // No scan can count to -7, so finding it afterwards shows that a failed scan left the caller's
    // result alone.
    s.records = -7;
    // Blocks of 64 bytes: several reads, each of which may fail.
    EXPECT_FALSE(ScanDiaryFile(f, &s, 64)) << nth;
    EXPECT_EQ(s.records, -7);
  }
  plat::fault::Reset();
  plat::CloseFile(f);
}

} // namespace
