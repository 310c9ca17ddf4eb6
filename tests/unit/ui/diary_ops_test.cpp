// Writing, clearing and opening the chosen diary, the threshold-crossing
// record, failed writes, and the group's controls.
#include "tests/unit/ui/diary_fixture.h"

namespace {
using namespace diarytest;
using plat::fault::Call;
using plat::fault::Outcome;

class DiaryOps : public DiaryFixture {};

TEST_F(DiaryOps, ClearAnsweredYesLeavesExactlyTheEmptyDiary) {
  for (int language : {1, 0}) {
    SCOPED_TRACE(language);
    SetStatus(language);
    fake::Reset();
    const std::string path = MakeDiary("clear" + std::to_string(language) + ".html", 4, 2);
    Choose(path);
    ASSERT_EQ(Count(), 6);
    fake::W().answers.push_back(wnd::kAnswerYes);
    ClearDiary(ctx());

    ASSERT_EQ(Boxes(), 1u);
    const fake::MessageBoxSeen& q = fake::W().boxes[0];
    EXPECT_EQ(Cp1251ToUtf8(q.text), "Очистить журнал?");
    EXPECT_EQ(Cp1251ToUtf8(q.caption), "Подтверждение");
    EXPECT_EQ(q.kind, wnd::BoxKind::InfoYesNo);

    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes, EmptyDiary(language));
    EXPECT_EQ(bytes.size(), language == 1 ? 332u : 340u);
    EXPECT_EQ(Text(kIdRecordCount), "0");
    EXPECT_EQ(ctx().diary.diaryReady.load(), 1);

    RecordNow(ctx());
    EXPECT_EQ(ReadFile(path), WithoutClosing(EmptyDiary(language)) + Row(1) + kClosing);
    EXPECT_EQ(Text(kIdRecordCount), "1");
  }
}

TEST_F(DiaryOps, ClearAnsweredNoChangesNothing) {
  const std::string path = MakeDiary("keep.html", 3, 0);
  Choose(path);
  const std::string bytes = ReadFile(path);
  fake::W().answers.push_back(wnd::kAnswerNo);
  ClearDiary(ctx());
  EXPECT_EQ(Boxes(), 1u);
  EXPECT_EQ(ReadFile(path), bytes);
  EXPECT_EQ(Count(), 3);
  EXPECT_EQ(Text(kIdRecordCount), "3");
}

TEST_F(DiaryOps, ClearThatCannotWriteSaysSo) {
  // The file cannot be emptied: the records are kept and still counted.
  const std::string path = MakeDiary("stuck.html", 3, 0);
  Choose(path);
  const std::string bytes = ReadFile(path);
  plat::fault::FailNth(Call::Truncate, 1);
  ClearDiary(ctx());
  ASSERT_EQ(Boxes(), 2u);
  EXPECT_NE(fake::W().boxes[1].text.find("could not be cleared"), std::string::npos);
  EXPECT_EQ(ReadFile(path), bytes);
  EXPECT_EQ(Count(), 3);
  EXPECT_TRUE(FileOpen());

  // Emptied but the header does not reach it: an empty file, no longer used.
  plat::fault::FailNth(Call::WriteAt, 1);
  ClearDiary(ctx());
  ASSERT_EQ(Boxes(), 4u);
  EXPECT_NE(fake::W().boxes[3].text.find("header could not be written"), std::string::npos);
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_FALSE(FileOpen());
  EXPECT_EQ(ctx().diary.diaryReady.load(), 0);
  EXPECT_EQ(Text(kIdRecordCount), "");
  EXPECT_EQ(Text(kIdDiaryPath), "");
  RecordNow(ctx());
  EXPECT_EQ(ReadFile(path), "");

  // Emptied, the header short and the cut back failing: the file holds the
  // front of a new diary, which is said, and the next choice completes it.
  fake::Reset();
  Choose(path);
  ASSERT_TRUE(FileOpen());
  plat::fault::FailNth(Call::WriteAt, 1, Outcome::Short);
  plat::fault::FailFrom(Call::Truncate, 2); // the first, emptying the file, works
  ClearDiary(ctx());
  plat::fault::Reset();
  ASSERT_EQ(Boxes(), 2u);
  EXPECT_EQ(fake::W().boxes[1].text.find("left empty"), std::string::npos)
      << fake::W().boxes[1].text;
  EXPECT_NE(fake::W().boxes[1].text.find("could not be taken back"), std::string::npos)
      << fake::W().boxes[1].text;
  EXPECT_FALSE(FileOpen());
  EXPECT_NE(ReadFile(path), "");
  fake::Reset();
  Choose(path);
  EXPECT_EQ(Boxes(), 0u);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(ReadFile(path), WithoutClosing(EmptyDiary(Language())) + TitleRow(kTitle) + kClosing);
}

// A record that does not reach the file is not counted, leaves the file as it
// was, and is reported once per streak of failures.
TEST_F(DiaryOps, FailedAndShortWritesDoNotCountAndAreReportedOncePerStreak) {
  for (Outcome how : {Outcome::Fail, Outcome::Short}) {
    SCOPED_TRACE(how == Outcome::Fail ? "failed" : "short");
    fake::Reset();
    const std::string path = MakeDiary(how == Outcome::Fail ? "fail.html" : "short.html", 1, 0);
    Choose(path);
    const std::string one = ReadFile(path);

    for (int i = 0; i < 3; ++i) {
      plat::fault::FailNth(Call::WriteAt, 1, how);
      RecordNow(ctx());
      EXPECT_EQ(Count(), 1);
      EXPECT_EQ(Text(kIdRecordCount), "1");
      EXPECT_EQ(ReadFile(path), one);
    }
    ASSERT_EQ(Boxes(), 1u);
    EXPECT_EQ(fake::W().boxes[0].kind, wnd::BoxKind::WarningOk);
    EXPECT_NE(fake::W().boxes[0].text.find("could not be written to the diary \"" + path + "\""),
              std::string::npos)
        << fake::W().boxes[0].text;

    RecordNow(ctx()); // writing works again
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(ReadFile(path), WithoutClosing(one) + Row(2) + kClosing);

    plat::fault::FailNth(Call::WriteAt, 1, how);
    RecordNow(ctx()); // a new streak is reported again
    EXPECT_EQ(Boxes(), 2u);
    EXPECT_EQ(Count(), 2);
  }
}

// A record that came up short and whose put-back failed too leaves a torn
// row: the store remembers that, repairs before the next record (writing
// nothing while the repair fails, inside the same streak), and numbers and
// counts on from the rows that are really there.
TEST_F(DiaryOps, TornRowIsRepairedBeforeTheNextRecord) {
  struct Case {
    const char* what;
    std::function<void()> faults; // in force while the damage cannot be mended
  } cases[] = {
      // The short write is the first seam call; from the second on nothing works.
      {"everything fails after the short write",
       [] {
         plat::fault::FailNth(Call::WriteAt, 1, Outcome::Short);
         plat::fault::FailFromAny(2);
       }},
      // Writes work but the cut back to the good size keeps failing.
      {"only the cut-back fails",
       [] {
         plat::fault::FailNth(Call::WriteAt, 1, Outcome::Short);
         plat::fault::FailFrom(Call::Truncate, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    plat::fault::Reset();
    const std::string path = MakeDiary(std::string(c.what) + ".html", 3, 0);
    Choose(path);
    ASSERT_EQ(Count(), 3);
    const std::string good = ReadFile(path);

    c.faults();
    RecordNow(ctx());
    EXPECT_EQ(Count(), 3);
    EXPECT_NE(ReadFile(path), good) << "the fault should have left a torn piece";
    // Still failing: nothing is written and the streak is not told again.
    plat::fault::Reset();
    c.faults();
    RecordNow(ctx());
    EXPECT_EQ(Count(), 3);
    EXPECT_EQ(Boxes(), 1u);

    plat::fault::Reset(); // the medium works again
    RecordNow(ctx());
    EXPECT_EQ(Count(), 4);
    EXPECT_EQ(Text(kIdRecordCount), "4");
    EXPECT_EQ(ReadFile(path), WithoutClosing(good) + Row(4) + kClosing);
    EXPECT_EQ(Boxes(), 1u);
  }
}

TEST_F(DiaryOps, CrossingIsHeldUntilTheBoxIsTickedAndWrittenOnce) {
  const std::string path = Path("crossing.html");
  ctx().alarm.alarmActive = 1;
  ctx().alarm.alarmChanged = 1;
  RecordOnCrossing(ctx()); // no diary yet
  Choose(path);
  const std::string empty = ReadFile(path);
  RecordOnCrossing(ctx()); // box not ticked
  EXPECT_EQ(ctx().alarm.alarmChanged, 1);
  EXPECT_EQ(ReadFile(path), empty);

  Click(kIdCrossing, true);
  RecordOnCrossing(ctx());
  EXPECT_EQ(ctx().alarm.alarmChanged, 0);
  EXPECT_EQ(ReadFile(path), WithoutClosing(empty) + Row(1, 1) + kClosing);
  EXPECT_EQ(Text(kIdRecordCount), "1");
  RecordOnCrossing(ctx()); // no new change, no record
  EXPECT_EQ(Count(), 1);

  // The alarm ends: a normal row. A crossing whose write fails stays pending.
  ctx().alarm.alarmActive = 0;
  ctx().alarm.alarmChanged = 1;
  plat::fault::FailNth(Call::WriteAt, 1);
  RecordOnCrossing(ctx());
  EXPECT_EQ(ctx().alarm.alarmChanged, 1);
  EXPECT_EQ(Count(), 1);
  RecordOnCrossing(ctx());
  EXPECT_EQ(ctx().alarm.alarmChanged, 0);
  EXPECT_EQ(ReadFile(path), WithoutClosing(empty) + Row(1, 1) + Row(2, 0) + kClosing);
}

TEST_F(DiaryOps, ControlsStartPreparedAndTheGroupsIdsAreHandled) {
  EXPECT_EQ(Text(kIdPeriod), "60");
  EXPECT_FALSE(Enabled(kIdPeriod));
  for (int id : {kIdDiaryClear, kIdDiaryWrite, kIdDiaryOpen}) EXPECT_FALSE(Enabled(id)) << id;
  EXPECT_FALSE(fake::W().controls[kIdAutoRecord].checked);
  EXPECT_FALSE(fake::W().controls[kIdCrossing].checked);
  EXPECT_EQ(Text(kIdDiaryPath), "");
  EXPECT_EQ(Text(kIdRecordCount), "");
  EXPECT_EQ(ctx().diary.period.load(), 60u);

  for (int id :
       {kIdExit, kIdDeviceClear, kIdDiaryGroup, kIdPathLabel, kIdRecordCount, kIdThreshold})
    EXPECT_FALSE(HandleDiaryCommand(ctx(), id, kBnClicked)) << id;

  Click(kIdAutoRecord, true);
  EXPECT_EQ(ctx().diary.autoRecordOn.load(), 1);
  EXPECT_TRUE(Enabled(kIdPeriod));
  Click(kIdAutoRecord, false);
  EXPECT_EQ(ctx().diary.autoRecordOn.load(), 0);
  EXPECT_FALSE(Enabled(kIdPeriod));
  Click(kIdCrossing, true);
  EXPECT_EQ(ctx().diary.crossingRecordOn.load(), 1);
  Click(kIdCrossing, false);
  EXPECT_EQ(ctx().diary.crossingRecordOn.load(), 0);

  // Without a diary the buttons act on nothing.
  EXPECT_TRUE(HandleDiaryCommand(ctx(), kIdDiaryWrite, kBnClicked));
  EXPECT_TRUE(HandleDiaryCommand(ctx(), kIdDiaryClear, kBnClicked));
  EXPECT_EQ(Boxes(), 0u);
  EXPECT_TRUE(HandleDiaryCommand(ctx(), kIdDiaryOpen, kBnClicked));
  ASSERT_EQ(Boxes(), 1u);
  EXPECT_EQ(Cp1251ToUtf8(fake::W().boxes[0].text), "Не выбран файл журнала");
  EXPECT_EQ(fake::W().boxes[0].caption, "");
  EXPECT_EQ(fake::W().boxes[0].kind, wnd::BoxKind::PlainOk);

  // Choose goes through the dialog.
  fake::W().fileDialogAnswers.push_back(Path("via-button.html"));
  EXPECT_TRUE(HandleDiaryCommand(ctx(), kIdDiaryChoose, kBnClicked));
  EXPECT_TRUE(FileOpen());
  EXPECT_TRUE(HandleDiaryCommand(ctx(), kIdDiaryOpen, kBnClicked));
  ASSERT_EQ(fake::W().opened.size(), 1u);
  EXPECT_EQ(fake::W().opened[0], Path("via-button.html"));
}

TEST_F(DiaryOps, PeriodFieldIsReadLikeAnUnsignedDialogNumber) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"60", 60},
      {"  42", 42},
      {"\t7", 7},
      {"12abc", 12},
      {"007", 7},
      {"", 0},
      {"abc", 0},
      {"-5", 0},
      {"4294967295", 4294967295u},
      {"4294967296", 0},
      {"99999999999999999999", 0},
      {"3 4", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ctx().diary.period = 12345;
    ctx().diary.secondsLeft = 12345;
    TypePeriod(c.text, kEnChange); // typing changes the period only
    EXPECT_EQ(ctx().diary.period.load(), c.value);
    EXPECT_EQ(ctx().diary.secondsLeft.load(), 12345u);
    ctx().diary.period = 12345;
    TypePeriod(c.text, kEnKillFocus); // leaving the field also replaces the wait
    EXPECT_EQ(ctx().diary.period.load(), c.value);
    EXPECT_EQ(ctx().diary.secondsLeft.load(), c.value);
    TypePeriod(c.text, kEnSetFocus); // other notices change nothing
    EXPECT_EQ(ctx().diary.secondsLeft.load(), c.value);
  }
}

TEST_F(DiaryOps, WorkerEventsAreShownOnTheUiThread) {
  const std::string path = MakeDiary("events.html", 4, 0);
  Choose(path);
  wnd::SetItemText(kIdRecordCount, "stale");
  OnDiaryUiEvent(ctx(), wnd::UiEvent::DiaryCountChanged);
  EXPECT_EQ(Text(kIdRecordCount), "4");
  OnDiaryUiEvent(ctx(), wnd::UiEvent::DiaryWriteFailed);
  ASSERT_EQ(Boxes(), 1u);
  EXPECT_NE(fake::W().boxes[0].text.find(path), std::string::npos);

  // A late count for a diary that was closed meanwhile shows nothing, and
  // nothing is appended after the close.
  const std::string bytes = ReadFile(path);
  CloseDiary(ctx());
  wnd::SetItemText(kIdRecordCount, "");
  OnDiaryUiEvent(ctx(), wnd::UiEvent::DiaryCountChanged);
  EXPECT_EQ(Text(kIdRecordCount), "");
  RecordNow(ctx());
  EXPECT_EQ(ReadFile(path), bytes);
  EXPECT_EQ(Count(), 4);
  EXPECT_EQ(ctx().diary.diaryReady.load(), 0);
}

} // namespace
