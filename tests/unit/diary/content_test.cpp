// What the diary operations read back from a file: which files may be
// appended to, how records are counted, and the last device-title row.
#include <gtest/gtest.h>

#include "diary/format.h"
#include "diary/store.h"
#include "link/mode.h"
#include "tests/unit/diary/diary_bytes.h"
#include "tests/unit/diary/diary_oracle.h"

namespace {
using namespace diarytest;

// Builds a complete diary in file order: the empty diary loses its 22 closing bytes, a title row
// and two records go in, and the closing tags return once at the end. Record 1 is a normal row and
// record 2 an alarm row, so both openers occur.
std::string EnglishDiaryWithRows() {
  InstrumentStatus st;
  st.language = 1;
  st.mode = ModeCode(Mode::Gamma);
  plat::LocalTime t{2024, 2, 3, 10, 15, 0};
  return WithoutClosing(EmptyDiary(1)) + TitleRow(kTitle) + RecordRow(1, st, 0, t) +
         RecordRow(2, st, 1, t) + kClosing;
}

TEST(DiaryContent, ClassifiesOnlyThisProgramsIntactDiariesAsDiaries) {
  const std::string en = EmptyDiary(1);
  const std::string ru = EmptyDiary(0);
  const std::string rows = EnglishDiaryWithRows();
  std::string crlf = en;
  // 16 is the length of the doctype line with its LF; the one CR put in is enough to break the
  // byte-for-byte match of the header.
  crlf.replace(crlf.find("<!DOCTYPE html>\n"), 16, "<!DOCTYPE html>\r\n");
  std::string utf8 = en;
  utf8.replace(utf8.find("windows-1251"), 12, "utf-8");
  // Most Foreign rows fail one particular check of ClassifyDiary. Cutting 5 bytes leaves
  // "</table></body></", so the table still ends once but the suffix differs. The second table
  // keeps prefix and suffix and fails on two "</table>". The 400 zero bytes are longer than an
  // empty diary, so they get past the length check and fail on the prefix.
  struct Case {
    const char* what;
    std::string content;
    DiaryContent expected;
  } cases[] = {
      {"empty file", "", DiaryContent::Empty},
      {"new English diary", en, DiaryContent::Diary},
      {"new Russian diary", ru, DiaryContent::Diary},
      {"diary with title and records", rows, DiaryContent::Diary},
      {"someone's web page", "<html><body><table><tr><td>1</td></tr></table></body></html>",
       DiaryContent::Foreign},
      {"diary with a line end after the closing tags", rows + "\n", DiaryContent::Foreign},
      {"diary cut short", rows.substr(0, rows.size() - 5), DiaryContent::Foreign},
      {"diary cut inside a row", rows.substr(0, rows.size() - 60), DiaryContent::Foreign},
      {"a second table", WithoutClosing(rows) + "</table><table>" + kClosing,
       DiaryContent::Foreign},
      {"rows without the header", TitleRow(kTitle) + kClosing, DiaryContent::Foreign},
      {"only the closing tags", kClosing, DiaryContent::Foreign},
      {"other charset", utf8, DiaryContent::Foreign},
      {"CR LF line ends", crlf, DiaryContent::Foreign},
      {"zero bytes", std::string(400, '\0'), DiaryContent::Foreign},
      {"header prefix only", en.substr(0, 110), DiaryContent::Foreign},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyDiary(c.content), c.expected) << c.what;
}

TEST(DiaryContent, CountsRecordRowsOnly) {
  InstrumentStatus st;
  st.mode = ModeCode(Mode::Gamma);
  plat::LocalTime t{2024, 2, 3, 10, 15, 0};
  // The second title row below falls between records 5 and 6, so a count that stopped or restarted
  // at a title would not give 5 + 2 = 7.
  std::string seven = WithoutClosing(EmptyDiary(0)) + TitleRow("a");
  for (int i = 1; i <= 5; ++i) seven += RecordRow(i, st, 0, t);
  seven += TitleRow("b");
  for (int i = 6; i <= 7; ++i) seven += RecordRow(i, st, 1, t);
  seven += kClosing;
  // Counting goes by the opener's exact text, blanks around "=" included. The last case has no
  // cells at all and still counts 2 normal + 1 alarm = 3.
  struct Case {
    std::string content;
    int32_t expected;
  } cases[] = {
      {"", 0},
      {EmptyDiary(1), 0},
      {EmptyDiary(0), 0},
      {seven, 7},
      // Near misses of the two openers are not records.
      {"<tr align=center><tr style=\"color: red\"><tr>", 0},
      {"<tr align = center><tr style=\"color: #FF0000\"><tr align = center>", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(CountRecords(c.content), c.expected) << c.content;
}

TEST(DiaryContent, LastTitleTextIsTheLastRowsText) {
  // Filled beforehand to show that a false return leaves the output untouched; the header row has
  // no "<p>" to find.
  std::string out = "unchanged";
  EXPECT_FALSE(LastTitleText(EmptyDiary(1), &out));
  EXPECT_EQ(out, "unchanged");

  struct Case {
    std::string content;
    std::string expected;
  } cases[] = {
      {TitleRow("first") + TitleRow("second") + kClosing, "second"},
      {TitleRow("") + kClosing, ""},
      {TitleRow(EscapeTitle("a<b & c>")) + kClosing, "a&lt;b &amp; c&gt;"},
      {TitleRow("100% %s") + kClosing, "100% %s"},
  };
  for (const Case& c : cases) {
    // Stops on false, since out would still hold the previous case's text. An empty title is true
    // with "", which differs from having no title.
    ASSERT_TRUE(LastTitleText(c.content, &out)) << c.content;
    EXPECT_EQ(out, c.expected);
  }
}

} // namespace
