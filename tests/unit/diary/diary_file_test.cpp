// The two diary writers on real files, with the file seam's faults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "diary/format.h"
#include "link/mode.h"
#include "platform/clock.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/testing.h"
#include "tests/unit/test_files.h"

namespace {

using plat::fault::Call;
using plat::fault::Outcome;

// 22 bytes long, the distance Put steps back from the end of the file.
const std::string kClosing = "</table></body></html>";

size_t Occurrences(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// Gives each test an open diary file of its own and a fixed clock. Faults and the clock override
// are set through plat, outside the fixture object, so they are cleared around every test or they
// would reach into the next one.
class DiaryFile : public testing::Test {
 protected:
  // Faults are cleared before the file is opened, so one left over cannot make OpenFile fail.
  void SetUp() override {
    plat::fault::Reset();
    path_ = temp_.str() + "/diary.html";
    f_ = plat::OpenFile(path_, plat::OpenKind::DiaryReadWrite);
    ASSERT_NE(f_, plat::kNoFile);
    SetClock(2024, 2, 3, 10, 15, 0);
  }
  // Runs even when the assertion in SetUp failed, hence the check for kNoFile. The handle is
  // closed here, before temp_ is destroyed with the other members.
  void TearDown() override {
    plat::fault::Reset();
    plat::SetClockOverride(nullptr);
    if (f_ != plat::kNoFile) plat::CloseFile(f_);
  }
  // AppendRecord takes no time argument, so this override is how a test chooses the date and time
  // cells of a row.
  void SetClock(int y, int mo, int d, int h, int mi, int s) {
    plat::LocalTime t;
    t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
    plat::SetClockOverride(&t);
  }
  // Read beside the seam, so a fault of the seam cannot hide what is on disk.
  std::string Content() const { return testutil::ReadFile(path_); }
  // The size is asserted first because size() - 22 would wrap around on a shorter string and make
  // substr throw. A single "</table>" shows that the new row replaced the old closing tags and did
  // not land behind them.
  void ExpectComplete(const std::string& c) const {
    ASSERT_GE(c.size(), kClosing.size());
    EXPECT_EQ(c.substr(c.size() - kClosing.size()), kClosing);
    EXPECT_EQ(Occurrences(c, "</table>"), 1u);
  }
  // Writes over the closing tags, so the text must bring its own, as TitleRowWithClosing does. In
  // an empty English diary of 332 bytes the row starts at offset 310. The file must already hold
  // at least those 22 bytes.
  void Put(const std::string& text) { // the ordinary way a title row goes in
    long long size = plat::FileSize(f_);
    ASSERT_EQ(plat::WriteAt(f_, size - 22, text.data(), text.size()),
              static_cast<long long>(text.size()));
  }

  testutil::TempDir temp_{"diary"};
  std::string path_;
  plat::FileHandle f_ = plat::kNoFile;
};

// Dose is given in thousandths of the printed unit and measureTime in seconds: 12.3 prints as
// 0.012 and 754 as 12.6 minutes.
InstrumentStatus Gamma(double dose, double measureTime, double doseRate, double statError) {
  InstrumentStatus st;
  st.language = 1;
  st.mode = ModeCode(Mode::Gamma);
  st.dose = dose;
  st.measureTime = measureTime;
  st.doseRate = doseRate;
  st.statError = statError;
  return st;
}

TEST_F(DiaryFile, HeaderMakesTheEmptyDiary) {
  for (int language : {1, 0}) {
    SCOPED_TRACE(language);
    // Both languages start from zero bytes, so the sizes below are those of one header alone.
    ASSERT_TRUE(plat::Truncate(f_, 0));
    EXPECT_TRUE(WriteDiaryHeader(f_, language));
    EXPECT_EQ(Content(), EmptyDiary(language));
    // Header, header row and closing tags: 167 + 151 + 22 = 340 for language 0 and 166 + 144 + 22
    // = 332 for language 1.
    EXPECT_EQ(Content().size(), language == 0 ? 340u : 332u);
  }
}

TEST_F(DiaryFile, HeaderIsOneWriteAndReportsItFailing) {
  // One write, so a process killed while making a diary never leaves half of one.
  const long before = plat::fault::Calls(Call::WriteAt);
  ASSERT_TRUE(WriteDiaryHeader(f_, 1));
  EXPECT_EQ(plat::fault::Calls(Call::WriteAt) - before, 1);
  for (Outcome how : {Outcome::Fail, Outcome::Short}) {
    ASSERT_TRUE(plat::Truncate(f_, 0));
    // The 1 means the very next WriteAt. A short write must be reported as false just like a
    // failed one.
    plat::fault::FailNth(Call::WriteAt, 1, how);
    EXPECT_FALSE(WriteDiaryHeader(f_, 1));
  }
}

TEST_F(DiaryFile, ExampleDiaryByteForByte) {
  ASSERT_TRUE(WriteDiaryHeader(f_, 1));
  // The title goes in after the header and before the first record, since each step overwrites the
  // closing tags that the step before left.
  Put(TitleRowWithClosing("VTR-61ZE1 , number 1187 , produced 14/05/19 , firmware 3.2"));
  AppendResult r = AppendRecord(f_, 0, Gamma(12.3, 754, 0.14, 12.2), 0);
  EXPECT_TRUE(r.written);
  EXPECT_EQ(r.count, 1);
  SetClock(2024, 2, 3, 10, 16, 0);
  // The count returned by the first append is passed on, which numbers this row 2. Its cells round
  // 0.01261 to 0.013, 814 / 60 to 13.6 and 9.4 to 9, and alarm 1 selects the red opener.
  r = AppendRecord(f_, r.count, Gamma(12.61, 814, 0.52, 9.4), 1);
  EXPECT_TRUE(r.written);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(
      Content(),
      "<!DOCTYPE html>\n"
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">\n"
      "<title>Diary</title></head><body>\n"
      "<table border=\"1\" width=\"1\">\n"
      "<tr><td>NN</td>\n"
      "<td>Date</td>\n"
      "<td>Time</td>\n"
      "<td>Dose(mSv)</td>\n"
      "<td>Exposure(min)</td>\n"
      "<td>Mode</td>\n"
      "<td>Value</td>\n"
      "<td>Stat. mist.(%)</td></tr>\n"
      "<tr><td colspan = \"8\"><p>VTR-61ZE1 , number 1187 , produced 14/05/19 , firmware "
      "3.2</p></td></tr>\n"
      "<tr align = center><td>1</td><td>03.02.2024</td><td>10:15:00</td><td>0.012</td><td>12.6</td>"
      "<td>Gamma (uSv/h)</td><td>0.14</td><td>12</td></tr>"
      "<tr style=\"color: #FF0000\"><td>2</td><td>03.02.2024</td><td>10:16:00</td><td>0.013</td>"
      "<td>13.6</td><td>Gamma (uSv/h)</td><td>0.52</td><td>9</td></tr></table></body></html>");
}

TEST_F(DiaryFile, AppendsKeepOneCompleteDocument) {
  ASSERT_TRUE(WriteDiaryHeader(f_, 0));
  int32_t count = 0;
  std::string rows;
  for (int i = 0; i < 12; ++i) {
    InstrumentStatus st = Gamma(i, i, i, i);
    st.mode = i % 6; // all modes and one unknown
    st.language = i % 3 == 0 ? 0 : 1;
    // 1e300 / 1000 has 298 digits before the point, so this row does not fit a small fixed buffer.
    if (i == 7) st.dose = 1e300; // a row of hundreds of digits
    int alarm = i % 4 == 1;
    // The override holds the clock still, so the row expected here and the one AppendRecord builds
    // carry the same time.
    plat::LocalTime t = plat::ReadLocalClock();
    rows += RecordRow(count + 1, st, alarm, t);
    AppendResult r = AppendRecord(f_, count, st, alarm);
    ASSERT_TRUE(r.written);
    ASSERT_EQ(r.count, count + 1);
    count = r.count;
    std::string c = Content();
    ExpectComplete(c);
    EXPECT_EQ(Occurrences(c, kNormalOpener) + Occurrences(c, kAlarmOpener),
              static_cast<size_t>(count));
  }
  // Rows follow one another with nothing between them, and the closing tags occur once. The header
  // keeps language 0 although the rows change language.
  EXPECT_EQ(Content(), DiaryHeader(0) + DiaryHeaderRow(0) + rows + kClosing);
}

TEST_F(DiaryFile, FailedAppendLeavesCountAndFileAsTheyWere) {
  struct Case {
    const char* what;
    Call call;
    Outcome how;
  } cases[] = {
      {"write fails", Call::WriteAt, Outcome::Fail},
      {"write comes up short", Call::WriteAt, Outcome::Short},
      {"size unknown", Call::FileSize, Outcome::Fail},
  };
  ASSERT_TRUE(WriteDiaryHeader(f_, 1));
  int32_t count = 0;
  // Each round appends a good record, loses one and appends another, so the count goes 0, 2, 4, 6
  // and a fault also meets a diary that already has rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppendResult ok = AppendRecord(f_, count, Gamma(1, 1, 1, 1), 0);
    ASSERT_TRUE(ok.written);
    count = ok.count;
    const std::string before = Content();

    plat::fault::FailNth(c.call, 1, c.how);
    // The lost record is the only one with an alarm, so a red opener found later would betray
    // bytes left over from it.
    AppendResult r = AppendRecord(f_, count, Gamma(2, 2, 2, 2), 1);
    EXPECT_FALSE(r.written);
    EXPECT_EQ(r.count, count);
    EXPECT_EQ(Content(), before);

    // The next record takes the number the lost one would have had.
    AppendResult next = AppendRecord(f_, r.count, Gamma(3, 3, 3, 3), 0);
    ASSERT_TRUE(next.written);
    EXPECT_EQ(next.count, count + 1);
    count = next.count;
    std::string after = Content();
    ExpectComplete(after);
    EXPECT_EQ(after.find(kAlarmOpener), std::string::npos);
    // The count is even here while the error cells read 1 or 3, so this text can match only the
    // number cell.
    EXPECT_NE(after.find("<td>" + std::to_string(count) + "</td>"), std::string::npos);
  }
}

TEST_F(DiaryFile, TooShortOrFullCounterIsLeftAlone) {
  // A file too short to end in the closing tags.
  const std::string stub = "<html>";
  // Six bytes are fewer than the 22 closing bytes, so there is no place where a row could start.
  ASSERT_EQ(plat::WriteAt(f_, 0, stub.data(), stub.size()), 6);
  AppendResult r = AppendRecord(f_, 3, Gamma(1, 1, 1, 1), 0);
  EXPECT_FALSE(r.written);
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(Content(), stub);

  // A counter at its limit would number the row -2147483648.
  ASSERT_TRUE(plat::Truncate(f_, 0));
  // The diary is valid this time, which leaves the counter as the only reason to refuse.
  ASSERT_TRUE(WriteDiaryHeader(f_, 1));
  r = AppendRecord(f_, 2147483647, Gamma(1, 1, 1, 1), 0);
  EXPECT_FALSE(r.written);
  EXPECT_EQ(r.count, 2147483647);
  EXPECT_EQ(Content(), EmptyDiary(1));
}

TEST_F(DiaryFile, ClockIsReadOnceForDateAndTime) {
  ASSERT_TRUE(WriteDiaryHeader(f_, 1));
  // The last second of a year: a date and a time taken from separate readings could pair
  // 31.12.1999 with 00:00:00.
  SetClock(1999, 12, 31, 23, 59, 59);
  ASSERT_TRUE(AppendRecord(f_, 0, Gamma(1, 1, 1, 1), 0).written);
  EXPECT_NE(Content().find("<td>31.12.1999</td><td>23:59:59</td>"), std::string::npos);
}

} // namespace
