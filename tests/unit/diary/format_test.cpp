// The diary's bytes as strings: header, header row, title row, record rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "diary/format.h"
#include "text/texts.h"

namespace {

plat::LocalTime Clock(int y, int mo, int d, int h, int mi, int s) {
  plat::LocalTime t;
  t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
  return t;
}

TEST(DiaryText, HeaderAndHeaderRowInBothLanguages) {
  EXPECT_EQ(DiaryHeader(1),
            "<!DOCTYPE html>\n"
            "<html><head><meta http-equiv=\"Content-Type\" "
            "content=\"text/html; charset=windows-1251\">\n"
            "<title>Diary</title></head><body>\n"
            "<table border=\"1\" width=\"1\">\n");
  // The diary is in windows-1251 and the literals here are UTF-8, so the result is converted
  // before comparing.
  EXPECT_EQ(Cp1251ToUtf8(DiaryHeader(0)),
            "<!DOCTYPE html>\n"
            "<html><head><meta http-equiv=\"Content-Type\" "
            "content=\"text/html; charset=windows-1251\">\n"
            "<title>Журнал</title></head><body>\n"
            "<table border=\"1\" width=\"1\">\n");
  EXPECT_EQ(Cp1251ToUtf8(DiaryHeaderRow(0)),
            "<tr><td>NN</td>\n<td>Дата</td>\n<td>Время</td>\n<td>Доза(мЗв)</td>\n"
            "<td>Экспозиция(мин)</td>\n<td>Режим</td>\n<td>Величина</td>\n"
            "<td>Стат. погр.(%)</td></tr>\n");
  // Sizes are windows-1251 bytes, one per Cyrillic letter: the Russian title is one letter longer
  // than "Diary", giving 167 against 166, and its column names add 7. Only language 0 is Russian;
  // 2 and -1 come out as English.
  struct Sizes {
    int language;
    size_t header, headerRow, empty;
  } sizes[] = {{1, 166, 144, 332}, {0, 167, 151, 340}, {2, 166, 144, 332}, {-1, 166, 144, 332}};
  for (const Sizes& s : sizes) {
    SCOPED_TRACE(s.language);
    EXPECT_EQ(DiaryHeader(s.language).size(), s.header);
    EXPECT_EQ(DiaryHeaderRow(s.language).size(), s.headerRow);
    EXPECT_EQ(EmptyDiary(s.language),
              DiaryHeader(s.language) + DiaryHeaderRow(s.language) + "</table></body></html>");
    EXPECT_EQ(EmptyDiary(s.language).size(), s.empty);
  }
}

TEST(DiaryText, TitleIsEscapedButOtherwiseByteForByte) {
  // An "&" is escaped even where it already begins an entity, otherwise unescaping could not give
  // the title back. The control-byte case passes a length of 13 and adds the NUL separately; its
  // 15 bytes stay 15, each control byte becoming one blank. 0x20, 0x7F and the bytes above pass
  // unchanged.
  struct Case {
    std::string title, escaped;
  } cases[] = {
      {"VTR-61ZE , number 815 , produced 03/06/15 , firmware 2.1",
       "VTR-61ZE , number 815 , produced 03/06/15 , firmware 2.1"},
      {"100% %s %d %n \"q\" 'a'", "100% %s %d %n \"q\" 'a'"},
      {"\xC1\xEB\xEE\xEA \x95\xB9\xA8", "\xC1\xEB\xEE\xEA \x95\xB9\xA8"},
      {"fw <script>alert(1)</script>", "fw &lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a&b <p> c", "a&amp;b &lt;p&gt; c"},
      {"&amp;", "&amp;amp;"},
      {"", ""},
      // Control bytes would put CR or LF (or worse) into the diary: each is a blank.
      {std::string("fw 2.1\r\nx\ty\x01\x1F", 13) + std::string(1, '\0') + "z", "fw 2.1  x y   z"},
      {"\x20\x7F\x80\xFF", "\x20\x7F\x80\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(EscapeTitle(c.title), c.escaped);
    // Takes the raw title and escapes it itself; passing an escaped one would escape it twice.
    EXPECT_EQ(TitleRowWithClosing(c.title),
              "<tr><td colspan = \"8\"><p>" + c.escaped + "</p></td></tr>\n</table></body></html>");
    // The reader's inverse gives the title back, but for the blanks.
    std::string blanked = c.title;
    // The cast matters where char is signed: 0xC1 would be negative there, count as below 0x20 and
    // be blanked.
    for (char& ch : blanked)
      if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
    // Unescaping goes over the text once, so "&amp;amp;" comes back as "&amp;" and not as "&".
    EXPECT_EQ(UnescapeTitle(c.escaped), blanked);
  }
  // Text that only looks like an entity stays as it is.
  EXPECT_EQ(UnescapeTitle("&am &amp &lt;&; &gt"), "&am &amp <&; &gt");
  // Nothing in the title can open a second paragraph or close the table.
  std::string row = TitleRowWithClosing("x</table><p>y");
  // First and last hit are the same, so the row's own "<p>" is the only one; the next line does
  // the same for "</table>".
  EXPECT_EQ(row.find("<p>"), row.rfind("<p>"));
  EXPECT_EQ(row.find("</table>"), row.rfind("</table>"));
}

InstrumentStatus Values(int mode, int language) {
  InstrumentStatus st;
  st.mode = mode;
  st.language = language;
  st.dose = 12.3;
  st.measureTime = 754;
  st.countRate = 37.5;
  st.doseRate = 0.145;
  st.alphaFlux = 3.456;
  st.betaFlux = 1.004;
  st.statError = 9.4;
  return st;
}

TEST(DiaryText, RecordRows) {
  // Day, month, hour, minute and second are all below ten, so each needs its leading zero.
  const plat::LocalTime t = Clock(2024, 2, 3, 9, 5, 7);
  // The cells that do not depend on mode, language or alarm: dose 12.3 / 1000 and time 754 / 60.
  const std::string head = "<td>03.02.2024</td><td>09:05:07</td><td>0.012</td><td>12.6</td>";
  // Modes 0 to 4 fill eight cells. Mode 2 keeps its value and error cells but leaves them empty,
  // so the columns still line up, whereas an unknown mode drops the name and value cells and keeps
  // the error.
  struct Case {
    int mode, language, alarm;
    std::string row; // UTF-8
  } cases[] = {
      {0, 1, 0,
       "<tr align = center><td>1</td>" + head + "<td>Scan (1/sec)</td><td>38</td><td>9</td></tr>"},
      {1, 1, 0,
       "<tr align = center><td>1</td>" + head +
           "<td>Gamma (uSv/h)</td><td>0.14</td><td>9</td></tr>"},
      {2, 1, 0, "<tr align = center><td>1</td>" + head + "<td>Dose</td><td></td><td></td></tr>"},
      {3, 1, 0,
       "<tr align = center><td>1</td>" + head +
           "<td>Alpha(1/min*cm*cm)</td><td>3.46</td><td>9</td></tr>"},
      {4, 1, 1,
       "<tr style=\"color: #FF0000\"><td>1</td>" + head +
           "<td>Beta (1/min*cm*cm)</td><td>1.00</td><td>9</td></tr>"},
      {0, 0, 0,
       "<tr align = center><td>1</td>" + head + "<td>Поиск (1/сек)</td><td>38</td><td>9</td></tr>"},
      {1, 0, 1,
       "<tr style=\"color: #FF0000\"><td>1</td>" + head +
           "<td>Гамма (мкЗв/ч)</td><td>0.14</td><td>9</td></tr>"},
      {2, 0, 0, "<tr align = center><td>1</td>" + head + "<td>Доза</td><td></td><td></td></tr>"},
      {3, 0, 0,
       "<tr align = center><td>1</td>" + head +
           "<td>Альфа(1/мин*см*см)</td><td>3.46</td><td>9</td></tr>"},
      {4, 0, 0,
       "<tr align = center><td>1</td>" + head +
           "<td>Бета 1/мин*см*см)</td><td>1.00</td><td>9</td></tr>"},
      // An unknown mode has six cells; a negative language is English.
      {7, 1, 0, "<tr align = center><td>1</td>" + head + "<td>9</td></tr>"},
      {-1, 0, 0, "<tr align = center><td>1</td>" + head + "<td>9</td></tr>"},
      {1, -5, 0,
       "<tr align = center><td>1</td>" + head +
           "<td>Gamma (uSv/h)</td><td>0.14</td><td>9</td></tr>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    // The record number is fixed at 1, and alarm decides only the opener.
    EXPECT_EQ(Cp1251ToUtf8(RecordRow(1, Values(c.mode, c.language), c.alarm, t)), c.row);
  }
}

TEST(DiaryText, NumbersOfAnySize) {
  InstrumentStatus st = Values(1, 1);
  st.dose = -1e300;
  // -30 / 60 gives -0.5; negative values are printed as they are, not clamped to zero.
  st.measureTime = -30;
  st.doseRate = 1e300;
  // Rounds to zero but keeps its sign, so the cell reads "-0".
  st.statError = -0.4;
  // The smallest int is written as a subtraction because 2147483648 does not fit an int. The
  // five-digit year must come out in full.
  std::string row = RecordRow(-2147483647 - 1, st, 0, Clock(12345, 12, 31, 23, 59, 59));
  // The longer text, for 1e300, takes 301 digits, ".00" and 9 bytes of tags, 313 in all, so 400
  // holds both without cutting.
  char dose[400], rate[400];
  // snprintf supplies the expected digits because a double near 1e297 is not a one followed by
  // zeros when written out. The exponent is 297 since the dose is divided by 1000.
  std::snprintf(dose, sizeof dose, "<td>%0.3f</td>", -1e297);
  std::snprintf(rate, sizeof rate, "<td>%0.2f</td>", 1e300);
  EXPECT_GT(std::string(dose).size(), 300u);
  EXPECT_EQ(row, std::string("<tr align = center><td>-2147483648</td>"
                             "<td>31.12.12345</td><td>23:59:59</td>") +
                     dose + "<td>-0.5</td><td>Gamma (uSv/h)</td>" + rate + "<td>-0</td></tr>");
}

} // namespace
