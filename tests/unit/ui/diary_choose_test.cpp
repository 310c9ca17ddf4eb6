// Choosing the diary file: new files, existing diaries, device-title rows,
// cancelling, and the files that must never be touched.
#include "tests/unit/ui/diary_fixture.h"

namespace {
using namespace diarytest;
using plat::fault::Call;
using plat::fault::Outcome;

class DiaryChoose : public DiaryFixture {
 protected:
  // Nothing left open, as after a refused choice.
  void ExpectNothingOpen() {
    EXPECT_FALSE(FileOpen());
    EXPECT_EQ(ctx().diary.diaryReady.load(), 0);
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(Text(kIdDiaryPath), "");
    EXPECT_EQ(Text(kIdRecordCount), "");
  }
  // The one box of a refused choice: a warning in the window's language that names the file.
  void ExpectProblemBox(const std::string& path, const char* englishWords) {
    ASSERT_EQ(Boxes(), 1u);
    const fake::MessageBoxSeen& b = fake::W().boxes[0];
    EXPECT_EQ(b.kind, wnd::BoxKind::WarningOk);
    EXPECT_NE(b.text.find(Utf8ToCp1251(path)), std::string::npos) << b.text;
    EXPECT_NE(b.text.find(englishWords), std::string::npos) << b.text;
    EXPECT_EQ(b.caption, GetUiText(15, 1));
  }
};

TEST_F(DiaryChoose, NewFileGetsTheEmptyDiaryAndOneTitleRow) {
  for (int language : {1, 0}) {
    SetStatus(language);
    fake::Reset();
    PrepareDiaryControls(ctx());
    const std::string path = Path("new" + std::to_string(language) + ".html");
    ASSERT_FALSE(Exists(path));
    Choose(path);

    const std::string bytes = ReadFile(path);
    const std::string empty = language == 1 ? kEmptyEnglish : EmptyDiary(0);
    EXPECT_EQ(empty.size(), language == 1 ? 332u : 340u);
    EXPECT_EQ(bytes, WithoutClosing(empty) + TitleRow(kTitle) + kClosing) << language;
    EXPECT_EQ(bytes.size(), empty.size() + 40 + kTitle.size());
    EXPECT_EQ(Text(kIdRecordCount), "0");
    EXPECT_EQ(Text(kIdDiaryPath), path);
    for (int id : {kIdDiaryClear, kIdDiaryWrite, kIdDiaryOpen}) EXPECT_TRUE(Enabled(id)) << id;
    EXPECT_EQ(ctx().diary.diaryReady.load(), 1);
    EXPECT_EQ(ctx().diary.diaryPath, path);
    EXPECT_EQ(Boxes(), 0u);
  }
}

TEST_F(DiaryChoose, ExistingDiaryIsCountedAndTheNextRecordContinuesTheNumbering) {
  const std::string path = MakeDiary("seven.html", 5, 2);
  const std::string before = ReadFile(path);
  Choose(path);
  EXPECT_EQ(Count(), 7);
  EXPECT_EQ(Text(kIdRecordCount), "7");
  EXPECT_EQ(ReadFile(path), before); // same title: nothing written

  RecordNow(ctx());
  EXPECT_EQ(Count(), 8);
  EXPECT_EQ(Text(kIdRecordCount), "8");
  EXPECT_EQ(ReadFile(path), WithoutClosing(before) + Row(8) + kClosing);
}

TEST_F(DiaryChoose, TitleRowOnlyWhenTheTitleDiffers) {
  const std::string path = Path("titles.html");
  Choose(path);
  Choose(path);
  EXPECT_EQ(Occurrences(ReadFile(path), "<p>"), 1u);

  // The other language's wording, then another instrument, then that again.
  SetStatus(0);
  ctx().deviceTitle = Utf8ToCp1251("VTR-61ZE1 , номер 1187 , изготовлен 14/05/19 , версия 3.2");
  Choose(path);
  EXPECT_EQ(Occurrences(ReadFile(path), "<p>"), 2u);
  ctx().deviceTitle = "VTR-72 , number 9 , produced 01/01/20 , firmware 1.0";
  Choose(path);
  Choose(path);
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(Occurrences(bytes, "<p>"), 3u);
  EXPECT_EQ(WithoutClosing(bytes).substr(bytes.size() - kClosing.size() -
                                         TitleRow(ctx().deviceTitle).size()),
            TitleRow(ctx().deviceTitle));
  EXPECT_EQ(Occurrences(bytes, "</table>"), 1u);
}

TEST_F(DiaryChoose, TitleWithMarkupIsEscapedAndComparedEscaped) {
  ctx().deviceTitle = "<b>VTR</b> & 100% %s";
  const std::string path = Path("markup.html");
  Choose(path);
  Choose(path);
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(Occurrences(bytes, "<p>"), 1u);
  EXPECT_NE(bytes.find(TitleRow("&lt;b&gt;VTR&lt;/b&gt; &amp; 100% %s")), std::string::npos)
      << bytes;
  EXPECT_EQ(ClassifyDiary(bytes), DiaryContent::Diary);
}

TEST_F(DiaryChoose, CancelledDialogChangesNothing) {
  const std::string path = MakeDiary("kept.html", 2, 0);
  Choose(path);
  const int texts = fake::TotalTextWrites();
  for (int failed = 0; failed < 2; ++failed) {
    if (failed)
      plat::fault::FailNth(Call::FileDialog, 1);
    else
      fake::W().fileDialogAnswers.push_back(""); // the user cancels
    ChooseDiary(ctx());
  }
  EXPECT_EQ(fake::TotalTextWrites(), texts);
  EXPECT_EQ(Text(kIdDiaryPath), path);
  EXPECT_EQ(ctx().diary.diaryReady.load(), 1);
  EXPECT_EQ(Count(), 2);

  RecordNow(ctx());
  EXPECT_NE(ReadFile(path).find(Row(3) + kClosing), std::string::npos);
  OpenDiaryInViewer(ctx());
  ASSERT_EQ(fake::W().opened.size(), 1u);
  EXPECT_EQ(fake::W().opened[0], path);
}

// Every way to reach a refused file, and every operation afterwards, leaves
// its bytes as they were.
TEST_F(DiaryChoose, ForeignAndDamagedFilesStayByteIdentical) {
  const std::string diary = MakeDiary("good.html", 3, 1);
  const std::string rows = ReadFile(diary);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"web page",
       "<!DOCTYPE "
       "html>\n<html><head><title>x</title></head><body><table><tr><td>1</td></tr></table></body></"
       "html>"},
      {"two tables", WithoutClosing(rows) + "</table><table>" + kClosing},
      // (Only the front of the tags, as a torn write of this program leaves
      // it, is completed: see PreparationThatCannotBeTakenBack...)
      {"closing tags cut, other bytes behind", rows.substr(0, rows.size() - 7) + "<!-- -->"},
      {"a row cut, other bytes behind", rows.substr(0, rows.size() - 60) + "\n"},
      {"trailing line end", rows + "\n"},
      {"no table at all", "plain text notes\n"},
      {"no diary header", TitleRow(kTitle) + Row(1) + kClosing},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11) + std::string(300, '\xff')},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    PrepareDiaryControls(ctx());
    const std::string path = Path("foreign" + std::to_string(++n) + ".html");
    WriteFile(path, c.bytes);
    Choose(diary); // a diary is open and the buttons are enabled
    ASSERT_TRUE(FileOpen());
    Choose(path);

    ExpectNothingOpen();
    ExpectProblemBox(path, "is not a diary made by this program");
    for (int id : {kIdDiaryClear, kIdDiaryWrite, kIdDiaryOpen}) EXPECT_TRUE(Enabled(id)) << id;

    // The buttons still work but find nothing to act on.
    RecordNow(ctx());
    ClearDiary(ctx());
    Click(kIdCrossing, true);
    ctx().alarm.alarmChanged = 1;
    RecordOnCrossing(ctx());
    EXPECT_EQ(ctx().alarm.alarmChanged, 1); // held for a diary to come
    Click(kIdCrossing, false);
    ctx().alarm.alarmChanged = 0;
    OpenDiaryInViewer(ctx());
    ASSERT_EQ(Boxes(), 2u); // the refusal, then "no diary chosen"; no clear question
    EXPECT_EQ(fake::W().boxes[1].text, fixedtext::NoDiaryChosen());
    EXPECT_TRUE(fake::W().opened.empty());

    EXPECT_EQ(ReadFile(path), c.bytes);
    EXPECT_EQ(ReadFile(diary), rows);
  }
}

// Messages name the file as the user sees it, also where windows-1251 has
// no letters for its name.
TEST_F(DiaryChoose, MessagesNameFilesOutsideWindows1251Exactly) {
  const std::string name = "Jos\u00e9_\u65e5\u8a18.html";
  for (int language : {0, 1}) {
    SCOPED_TRACE(language);
    SetStatus(language);
    fake::Reset();
    const std::string foreign = Path("foreign " + name);
    WriteFile(foreign, "plain text notes\n");
    Choose(foreign);
    ASSERT_EQ(Boxes(), 1u);
    EXPECT_NE(fake::W().boxes[0].utf8.find(foreign), std::string::npos) << fake::W().boxes[0].utf8;

    // A failed record names the diary the same way.
    fake::Reset();
    const std::string diary = MakeDiary(name, 1, 0);
    Choose(diary);
    EXPECT_EQ(Text(kIdDiaryPath), diary);
    plat::fault::FailNth(Call::WriteAt, 1);
    RecordNow(ctx());
    ASSERT_EQ(Boxes(), 1u);
    EXPECT_NE(fake::W().boxes[0].utf8.find(diary), std::string::npos) << fake::W().boxes[0].utf8;
    EXPECT_EQ(fake::W().boxes[0].caption, GetUiText(15, language));
  }
}

TEST_F(DiaryChoose, RefusalIsWordedInTheWindowsLanguage) {
  const std::string path = Path("notes.html");
  WriteFile(path, "notes");
  SetStatus(0);
  Choose(path);
  ASSERT_EQ(Boxes(), 1u);
  const std::string text = Cp1251ToUtf8(fake::W().boxes[0].text);
  EXPECT_NE(text.find("не является журналом этой программы"), std::string::npos) << text;
  EXPECT_NE(text.find(path), std::string::npos);
  EXPECT_EQ(fake::W().boxes[0].caption, GetUiText(15, 0));
  EXPECT_EQ(ReadFile(path), "notes");
}

TEST_F(DiaryChoose, FileThatCannotBeOpenedIsNamedAndNothingStaysOpen) {
  const std::string folder = Path("a-folder.html");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string diary = MakeDiary("good.html", 1, 0);
  struct Case {
    const char* what;
    std::string path;
    bool injected;
  } cases[] = {
      {"missing folder", Path("no/such/folder/diary.html"), false},
      {"a folder", folder, false},
      {"open refused", diary, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    Choose(diary);
    const std::string before = ReadFile(diary);
    if (c.injected) plat::fault::FailNth(Call::OpenFile, 1);
    Choose(c.path);
    ExpectNothingOpen();
    ExpectProblemBox(c.path, "cannot be opened for reading and writing");
    EXPECT_EQ(ReadFile(diary), before);
  }
  EXPECT_FALSE(Exists(Path("no")));
}

TEST_F(DiaryChoose, FailedPreparationPutsTheFileBack) {
  // A new file whose header cannot be written stays empty.
  const std::string fresh = Path("fresh.html");
  plat::fault::FailNth(Call::WriteAt, 1);
  Choose(fresh);
  ExpectNothingOpen();
  ExpectProblemBox(fresh, "could not be written");
  EXPECT_EQ(ReadFile(fresh), "");

  // A diary whose new title row cannot be written is as it was.
  const std::string old = MakeDiary("old.html", 2, 1);
  const std::string bytes = ReadFile(old);
  ctx().deviceTitle = "another instrument";
  for (bool sticky : {false, true}) {
    fake::Reset();
    if (sticky)
      plat::fault::FailFrom(Call::WriteAt, 1);
    else
      plat::fault::FailNth(Call::WriteAt, 1);
    Choose(old);
    plat::fault::Reset();
    ExpectNothingOpen();
    ExpectProblemBox(old, "could not be written");
    EXPECT_EQ(ReadFile(old), bytes);
  }

  // A diary that cannot be read is not touched either.
  fake::Reset();
  plat::fault::FailNth(Call::ReadAt, 1);
  Choose(old);
  ExpectNothingOpen();
  ExpectProblemBox(old, "could not be read");
  EXPECT_EQ(ReadFile(old), bytes);

  // A write that comes up short is carried on to its end.
  fake::Reset();
  plat::fault::FailNth(Call::WriteAt, 1, Outcome::Short);
  Choose(old);
  EXPECT_EQ(Boxes(), 0u);
  EXPECT_EQ(Count(), 3);
  EXPECT_EQ(ReadFile(old), WithoutClosing(bytes) + TitleRow("another instrument") + kClosing);
}

// A preparation whose write fails after part of it reached the file, and
// whose put-back fails as well, never claims the file was left as it was:
// it says the file ends in an unfinished piece, and the next choice once
// writing works completes what this program began, keeping every row.
TEST_F(DiaryChoose, PreparationThatCannotBeTakenBackSaysSoAndTheNextChoiceCompletesIt) {
  const std::string newTitle = "another instrument";
  struct Case {
    const char* what;
    bool fresh; // a new file, or a diary with three records
    bool cutFails; // the cut back fails too
  } cases[] = {
      {"new file, its header short and the cut back failing", true, true},
      {"new title row short, then writes failing", false, false},
      {"new title row short, then writes and cuts failing", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    plat::fault::Reset();
    ctx().deviceTitle = kTitle;
    const std::string path = c.fresh ? Path(std::string(c.what) + ".html")
                                     : MakeDiary(std::string(c.what) + ".html", 2, 1);
    const std::string before = c.fresh ? "" : ReadFile(path);
    ctx().deviceTitle = newTitle;
    plat::fault::FailNth(Call::WriteAt, 1, Outcome::Short);
    if (!c.fresh) plat::fault::AlsoFailFrom(Call::WriteAt, 2);
    if (c.cutFails) plat::fault::FailFrom(Call::Truncate, 1);
    Choose(path);
    plat::fault::Reset();
    ExpectNothingOpen();
    ExpectProblemBox(path, "could not be taken back");
    EXPECT_EQ(fake::W().boxes[0].text.find("left as it was"), std::string::npos)
        << fake::W().boxes[0].text;
    EXPECT_NE(ReadFile(path), before) << "the fault was meant to leave a piece behind";

    fake::Reset();
    Choose(path);
    EXPECT_EQ(Boxes(), 0u) << fake::W().boxes[0].text;
    EXPECT_EQ(Count(), c.fresh ? 0 : 3);
    const std::string diary = c.fresh ? EmptyDiary(Language()) : before;
    EXPECT_EQ(ReadFile(path), WithoutClosing(diary) + TitleRow(newTitle) + kClosing);
  }
}

} // namespace
