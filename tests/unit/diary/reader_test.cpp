// The reader gives back every record the writer wrote, wherever a read ends,
// and ends on Whole exactly for the files the window takes as its diaries.
#include "diary/reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "diary/format.h"
#include "diary/scan.h"
#include "link/mode.h"
#include "platform/files.h"
#include "tests/unit/diary/diary_bytes.h"
#include "tests/unit/diary/diary_oracle.h"
#include "tests/unit/test_files.h"

namespace {
using namespace diarytest;

struct Row {
  std::string number, time, dose, exposure;
  int mode;
  std::string value, statError;
  bool alarm;
  std::string device;
  int titleIndex;
};

InstrumentStatus Status(int mode, int language) {
  InstrumentStatus st;
  st.mode = mode;
  st.language = language;
  st.dose = 12;
  st.measureTime = 756;
  st.doseRate = 0.14;
  st.countRate = 25;
  st.statError = 9.4;
  return st;
}

// Records of every shape around a title change, and what each must read as.
std::string Fixture(std::size_t blanks) {
  std::string d = WithoutClosing(EmptyDiary(1)) + std::string(blanks, ' ');
  d += TitleRow("A&amp;B &lt;1&gt;");
  d += RecordRow(1, Status(ModeCode(Mode::Gamma), 1), 0, {2024, 2, 28, 23, 59, 59});
  d += RecordRow(2, Status(ModeCode(Mode::Dose), 1), 1, {2024, 2, 29, 0, 0, 0});
  d += TitleRow("\xCF\xF0\xE8\xE1\xEE\xF0"); // "Прибор" in windows-1251
  d += RecordRow(3, Status(ModeCode(Mode::Scan), 0), 1, {2024, 3, 1, 10, 15, 0});
  d += RecordRow(4, Status(7, 1), 0, {2025, 1, 1, 0, 0, 0}); // no mode: six cells
  return d + kClosing;
}

const std::vector<Row>& Expected() {
  static const std::vector<Row> rows = {
      {"1", "2024-02-28T23:59:59", "0.012", "12.6", 1, "0.14", "9", false, "A&B <1>", 0},
      {"2", "2024-02-29T00:00:00", "0.012", "12.6", 2, "", "", true, "A&B <1>", 0},
      {"3", "2024-03-01T10:15:00", "0.012", "12.6", 0, "25", "9", true,
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB1\xD0\xBE\xD1\x80", 1},
      {"4", "2025-01-01T00:00:00", "0.012", "12.6", -1, "", "9", false,
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB1\xD0\xBE\xD1\x80", 1},
  };
  return rows;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<Row> ReadAll(DiaryReader& r) {
  std::vector<Row> out;
  DiaryRecord rec;
  while (r.Next(&rec))
    out.push_back({std::string(rec.number), std::string(rec.time()), std::string(rec.dose),
                   std::string(rec.exposure), rec.mode, std::string(rec.value),
                   std::string(rec.statError), rec.alarm, r.device(), rec.titleIndex});
  return out;
}

void ExpectRows(const std::vector<Row>& got, const std::vector<Row>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].number, want[i].number);
    EXPECT_EQ(got[i].time, want[i].time);
    EXPECT_EQ(got[i].dose, want[i].dose);
    EXPECT_EQ(got[i].exposure, want[i].exposure);
    EXPECT_EQ(got[i].mode, want[i].mode);
    EXPECT_EQ(got[i].value, want[i].value);
    EXPECT_EQ(got[i].statError, want[i].statError);
    EXPECT_EQ(got[i].alarm, want[i].alarm);
    EXPECT_EQ(got[i].device, want[i].device);
    EXPECT_EQ(got[i].titleIndex, want[i].titleIndex);
  }
}

class Reader : public ::testing::Test {
 protected:
  testutil::TempDir dir_{"reader"};
  std::string path_ = (dir_ / "diary.html").string();
};

TEST_F(Reader, EveryRecordWhereverAReadEnds) {
  // Reads of 64 bytes over the fixture shifted byte by byte: each byte of
  // every row ("<", "<t", "<tr" ...) and of "</table>" lands at the end of
  // a read once.
  for (std::size_t shift = 0; shift < 64; ++shift) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    Write(path_, Fixture(shift));
    DiaryReader r(64);
    ASSERT_TRUE(r.Open(path_));
    ExpectRows(ReadAll(r), Expected());
    EXPECT_EQ(r.end(), DiaryEnd::Whole);
    EXPECT_EQ(r.skipped(), 0);
    EXPECT_EQ(r.titleCount(), 2);
  }
  // And reads of a few bytes each.
  for (std::size_t size = 1; size <= 9; ++size) {
    SCOPED_TRACE("read size " + std::to_string(size));
    Write(path_, Fixture(0));
    DiaryReader r(size);
    ASSERT_TRUE(r.Open(path_));
    ExpectRows(ReadAll(r), Expected());
    EXPECT_EQ(r.end(), DiaryEnd::Whole);
  }
}

TEST_F(Reader, EndsWholeExactlyForTheWindowsDiaries) {
  const std::string d = Fixture(0);
  const std::string body = WithoutClosing(d);
  struct Case {
    const char* what;
    std::string bytes;
    DiaryEnd end;
  } cases[] = {
      {"a diary", d, DiaryEnd::Whole},
      {"an empty diary", EmptyDiary(0), DiaryEnd::Whole},
      {"two tables", body + "</table><table>" + kClosing, DiaryEnd::Foreign},
      {"a table end inside a cell", body + "<tr align = center><td></table></td></tr>" + kClosing,
       DiaryEnd::Foreign},
      {"a table end inside a title", body + "<tr><td colspan = \"8\"><p></table>" + kClosing,
       DiaryEnd::Foreign},
      // The front of the closing tags after whole rows: a write of the window's own, torn.
      {"cut short", d.substr(0, d.size() - 5), DiaryEnd::Unfinished},
      {"cut inside a row", d.substr(0, d.size() - 40), DiaryEnd::Unfinished},
      {"cut inside the header", d.substr(0, 150), DiaryEnd::Unfinished},
      {"a byte after the closing tags", d + "\n", DiaryEnd::Foreign},
      {"the closing tags twice", d + kClosing, DiaryEnd::Foreign},
      {"empty", "", DiaryEnd::Empty},
      {"a torn record", body + RecordRow(5, Status(1, 1), 0, {2024, 1, 1, 0, 0, 0}).substr(0, 40),
       DiaryEnd::Unfinished},
      {"another charset", "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n" + kClosing,
       DiaryEnd::Foreign},
      {"a web page", "<html><body><table><tr><td>1</td></tr></table></body></html>",
       DiaryEnd::Foreign},
  };
  for (const Case& c : cases) {
    for (std::size_t size : {std::size_t{7}, kDiaryReadSize}) {
      SCOPED_TRACE(std::string(c.what) + ", reads of " + std::to_string(size));
      Write(path_, c.bytes);
      const auto t0 = std::chrono::steady_clock::now();
      DiaryReader r(size);
      if (r.Open(path_)) ReadAll(r);
      EXPECT_EQ(r.end(), c.end);
      // The window's own verdict, as the choice of a diary makes it.
      EXPECT_EQ(r.end() == DiaryEnd::Whole, ScanDiaryBytes(c.bytes).content == DiaryContent::Diary);
      EXPECT_EQ(r.end() == DiaryEnd::Whole, ClassifyDiary(c.bytes) == DiaryContent::Diary);
      // A file that stays as it is is looked at again once, not for long.
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    }
  }
}

TEST_F(Reader, RowsAreBoundedAndTitlesCut) {
  const std::string body = WithoutClosing(EmptyDiary(1));
  const std::string record = RecordRow(1, Status(1, 1), 0, {2024, 1, 1, 0, 0, 0});
  // A title row just within the limit: read, its title cut to the bound.
  const std::string title(kMaxDiaryRow - 100, 'x');
  Write(path_, body + TitleRow(title) + record + kClosing);
  {
    DiaryReader r;
    ASSERT_TRUE(r.Open(path_));
    const std::vector<Row> rows = ReadAll(r);
    EXPECT_EQ(r.end(), DiaryEnd::Whole);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].device, std::string(kMaxDeviceTitle, 'x') + "\xE2\x80\xA6");
  }
  // One past it: refused, after the records before it.
  Write(path_, body + record + TitleRow(std::string(kMaxDiaryRow + 1, 'x')) + kClosing);
  {
    DiaryReader r;
    ASSERT_TRUE(r.Open(path_));
    EXPECT_EQ(ReadAll(r).size(), 1u);
    EXPECT_EQ(r.end(), DiaryEnd::RowTooLong);
  }
  // A title at the bound is kept whole, entities counted as the characters they stand for.
  const std::string full(kMaxDeviceTitle - 1, 'y');
  Write(path_, body + TitleRow(full + "&amp;") + record + kClosing);
  {
    DiaryReader r;
    ASSERT_TRUE(r.Open(path_));
    const std::vector<Row> rows = ReadAll(r);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].device, full + "&");
  }
}

TEST_F(Reader, ARowAppendedWhileReadingIsRead) {
  // The window appends in place of the closing tags. A reader that already
  // holds the old closing tags finds more behind them: it reads the end
  // again from its last whole row and ends on the new one.
  Write(path_, Fixture(0));
  DiaryReader r; // one read holds the whole file
  ASSERT_TRUE(r.Open(path_));
  DiaryRecord rec;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(r.Next(&rec)) << i;
  const plat::FileHandle f = plat::OpenFile(path_, plat::OpenKind::DiaryReadWrite);
  ASSERT_NE(f, plat::kNoFile);
  ASSERT_TRUE(AppendRecord(f, 4, Status(1, 1), 1).written);
  plat::CloseFile(f);
  ASSERT_TRUE(r.Next(&rec));
  EXPECT_EQ(rec.number, "5");
  EXPECT_TRUE(rec.alarm);
  EXPECT_FALSE(r.Next(&rec));
  EXPECT_EQ(r.end(), DiaryEnd::Whole);
  EXPECT_EQ(r.rereads(), 1);
}

TEST_F(Reader, RowsNotOfOursArePassedOverAndCounted) {
  const std::string body = WithoutClosing(EmptyDiary(1));
  const std::string good = RecordRow(1, Status(1, 1), 0, {2024, 1, 1, 0, 0, 0});
  std::string bad = good;
  bad.replace(bad.find("Gamma"), 5, "Gamme"); // a mode the diary never writes
  Write(path_, body + "<tr><td>other</td></tr>" + bad + good +
                   "<tr align = center><td>1</td></tr>" + kClosing);
  DiaryReader r(5);
  ASSERT_TRUE(r.Open(path_));
  EXPECT_EQ(ReadAll(r).size(), 1u);
  EXPECT_EQ(r.skipped(), 3);
  EXPECT_EQ(r.end(), DiaryEnd::Whole);
}

} // namespace
