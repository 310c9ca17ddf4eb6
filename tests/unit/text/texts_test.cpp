// The text table and the windows-1251 conversion.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "text/texts.h"

namespace {

// Compares the window, command-line, diary and fixed texts, and the conversion between
// windows-1251 and UTF-8, with strings typed here in UTF-8 or as exact bytes. Stored texts are
// windows-1251, so tests with Russian expectations mostly pass the stored bytes through
// Cp1251ToUtf8 first and rest on that conversion. The conversion itself is checked separately
// against iconv, with hand-written cases for broken input. Loops up to the table counts also reach
// entries that have no expectation of their own here. Language 0 selects Russian, and the other
// values tried select English.
struct Expected {
  // The lookup uses this number, not the row's position in the array, so each row has to carry its
  // own index.
  int index;
  const char* russian;
  // Goes through the conversion like the Russian one, because English is not pure ASCII either:
  // entry 38 holds a bullet.
  const char* english;
};

// Every entry as the window must show it, typed in UTF-8.
const Expected kExpected[] = {
    {0, "Гамма", "Gamma"},
    {1, "Доза", "Dose"},
    {2, "Бета", "Beta"},
    {3, "Альфа", "Alpha"},
    {4, "Поиск", "Scan"},
    {5, "Измерение", "Measure"},
    {6, "Выкл", "Off"},
    {7, "30 сек", "30 sec"},
    {8, "60 сек", "60 sec"},
    {9, "120 сек", "120 sec"},
    {10, "1 мин", "1 min"},
    {11, "5 мин", "5 min"},
    {12, "30 мин", "30 min"},
    {13, "60 мин", "60 min"},
    {14, "Порог", "Threshold"},
    {15, "Локальный журнал", "Local diary"},
    {16, "Язык", "Language"},
    {17, "Часы", "Clock"},
    {18, "Период записей", "Record period"},
    {19, "Голос", "Voice"},
    {20, "Количество записей", "Number of records"},
    {21, "Дата", "Date"},
    {22, "Время", "Time"},
    {23, "ЦАП", "DAC"},
    {24, "Выход", "Exit"},
    {25, "Сбросить дозу", "Clear dose"},
    {26, "Очистить", "Clear"},
    {27, "Записать", "Write"},
    {28, "Синхр. с ПК", "Sync with PC"},
    {29, "Вычитать фон", "Sub background"},
    {30, "Щелчки", "Click"},
    {31, "Подсветка", "Light"},
    {32, "мкЗв/ч", "uSv/h"},
    {33, "мЗв/ч", "mSv/h"},
    {34, "Зв/ч", "Sv/h"},
    {35, "мкЗв", "uSv"},
    {36, "мЗв", "mSv"},
    {37, "Зв", "Sv"},
    {38, "1/мин•см", "1/min•cm"},
    {39, "1/сек", "1/sec"},
    {40, "СЕВТА", "SEVTA"},
    {41, "ЛОРН-44КЕ", "LORN-44KE"},
    {42, "VTR-61ZE1", "VTR-61ZE1"},
    {43, "VTR-61ZE", "VTR-61ZE"},
    {44, "VTR-72ZE", "VTR-72ZE"},
    {45, "Блок детектирования ПРАКС-93ЗЕ", "Detection block PRAX-93ZE"},
    {46, "БЛОК ВАРДЕН", "WARDEN UNIT"},
    {47, "VTR-50ZE1N", "VTR-50ZE1N"},
    {48, " , номер ", " , number "},
    {49, " , изготовлен ", " , produced "},
    {50, " , версия ПО ", " , firmware "},
    {51, "Дисп. = ", "Disp.= "},
    {52, "Время = ", "Time = "},
    {53, "Вкл", "On"},
    {54, "Сброс", "Reset"},
    {55, "Время измерения", "Measure time"},
    {56, "Журнал", "Diary"},
    {57, "сек", "sec"},
    {58, "Выбрать", "Choose"},
    {59, "Открыть", "Open"},
    {60, "Записей:", "Records:"},
    {61, "Путь к журналу", "Path"},
    {62, "Приборный журнал", "Device diary"},
    {63, "Запись при пересечении порога", "Write when threshold crossing"},
    {64, "Блок детектирования ПРАКС-95ЗЕ", "Detection block PRAX-95ZE"},
};

TEST(UiText, EveryEntryDecodesToItsText) {
  // Stops the test at once when an entry is added to the table without a row above; the loop alone
  // would pass over it silently.
  ASSERT_EQ(sizeof kExpected / sizeof kExpected[0], static_cast<size_t>(kUiTextCount));
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.index);
    EXPECT_EQ(Cp1251ToUtf8(GetUiText(e.index, 0)), e.russian);
    EXPECT_EQ(Cp1251ToUtf8(GetUiText(e.index, 1)), e.english);
  }
}

// Also for entries the list above does not know yet: a text added with a
// character windows-1251 lacks would show as "?".
TEST(UiText, EveryNameHasBothLanguagesAndItsUtf8FormSaysTheSame) {
  for (int i = 0; i < kUiTextCount; ++i) {
    for (int lang : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "entry " << i << " language " << lang);
      const std::string utf8 = UiTextUtf8(static_cast<UiText>(i), lang);
      EXPECT_NE(utf8, "");
      EXPECT_EQ(utf8.find('?'), std::string::npos) << utf8;
      // Converting back must give the stored bytes exactly, so a character that was lost or
      // swapped on the way to UTF-8 shows up here.
      EXPECT_EQ(Utf8ToCp1251(utf8), GetUiText(i, lang));
    }
  }
}

// The "{n}" of a text, in order, and whether every "{" begins one.
struct Placeholders {
  // A set sorts the numbers and drops repeats, so "{2} of {1}" and "{1} of {2}" both give {1, 2}.
  // Two translations may therefore order their arguments differently and still compare equal.
  std::set<int> numbers;
  bool onlyPlaceholderBraces = true;
};
// Scans byte by byte and does not jump past a placeholder it has found, so its closing brace is
// visited later as a character of its own. In "{12}" the "{" yields 12 and the "}" passes because
// a digit precedes it; in "{x}" both braces clear the flag. The cast to unsigned char is needed
// because isdigit is undefined for negative values, which UTF-8 bytes can be where char is signed.
Placeholders PlaceholdersOf(const std::string& t) {
  Placeholders p;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '}' && (i == 0 || !std::isdigit(static_cast<unsigned char>(t[i - 1]))))
      p.onlyPlaceholderBraces = false;
    if (t[i] != '{') continue;
    std::size_t end = i + 1;
    while (end < t.size() && std::isdigit(static_cast<unsigned char>(t[end]))) ++end;
    // Three ways to fail: no digit after the brace, text that ends within the number, or another
    // character where "}" belongs.
    if (end == i + 1 || end == t.size() || t[end] != '}') {
      p.onlyPlaceholderBraces = false;
      continue;
    }
    // Only digits reach stoi, which would still throw on a number too large for int.
    p.numbers.insert(std::stoi(t.substr(i + 1, end - i - 1)));
  }
  return p;
}

TEST(CliText, EveryNameHasBothLanguagesWithTheSamePlaceholders) {
  // With a count of zero the loop below would check nothing and the test would pass.
  ASSERT_GT(kCliTextCount, 0);
  for (int i = 0; i < kCliTextCount; ++i) {
    const CliText name = static_cast<CliText>(i);
    const std::string russian = CliTextUtf8(name, 0), english = CliTextUtf8(name, 1);
    SCOPED_TRACE(testing::Message() << "text " << i << ": " << english);
    EXPECT_NE(russian, "");
    EXPECT_NE(english, "");
    EXPECT_NE(russian, english); // a translation left out
    for (const std::string& t : {russian, english}) {
      // A character windows-1251 lacks becomes "?" on the way there and cannot come back, so the
      // round trip would differ.
      EXPECT_EQ(Cp1251ToUtf8(Utf8ToCp1251(t)), t) << t;
      EXPECT_EQ(t.find('%'), std::string::npos) << "a printf mark nothing replaces: " << t;
    }
    const Placeholders ru = PlaceholdersOf(russian), en = PlaceholdersOf(english);
    EXPECT_TRUE(ru.onlyPlaceholderBraces) << russian;
    EXPECT_TRUE(en.onlyPlaceholderBraces) << english;
    // A translation without one of the "{n}" would drop what the caller
    // gives; one with more would show the mark itself.
    EXPECT_EQ(ru.numbers, en.numbers) << russian << " / " << english;
    // Numbered from 1 without a gap: what CliTextArguments counts is what
    // every caller passes.
    std::set<int> expected;
    // For a text without arguments the loop adds nothing, and the text must then hold no
    // placeholder at all.
    for (int n = 1; n <= CliTextArguments(name); ++n) expected.insert(n);
    EXPECT_EQ(en.numbers, expected) << english;
  }
}

TEST(CliText, SplicesItsArgumentsAsPlainTextInTheTranslationsOrder) {
  // The argument itself holds a printf mark and a placeholder; both must come out untouched,
  // neither formatted nor replaced again.
  EXPECT_EQ(CliTextUtf8(CliText::VerdictDataFileSize, 1, {"100%s{1}"}),
            "DATA.TXT of 100%s{1} bytes");
  EXPECT_EQ(CliTextUtf8(CliText::VerdictDataFileSize, 0, {"7"}), "DATA.TXT из 7 байт");
  EXPECT_EQ(CliTextUtf8(CliText::Alarm, 5, {"x"}), "Alarm"); // nothing to splice into
  EXPECT_STREQ(CliTextUtf8(CliText::Alarm, 0), "Тревога");
  EXPECT_EQ(CliTextArguments(CliText::Alarm), 0);
  EXPECT_EQ(CliTextArguments(CliText::VerdictLockFailed), 1);

  // The table is an aggregate, so the arrays behind the args lists live as long as the table does
  // and can still be read in the loop below.
  struct Case {
    const char* text;
    std::initializer_list<std::string_view> args;
    const char* spliced;
  };
  const Case cases[] = {
      {"{2} of {1}", {"a", "b"}, "b of a"}, // a translation's own order
      {"{1}{1}", {"x"}, "xx"},
      {"{1} and {2}", {"{2}", "%s"}, "{2} and %s"}, // an argument is never read again
      {"{1}", {""}, ""},
      {"{3} left", {"a", "b"}, "{3} left"}, // past the arguments: kept, visible
      {"{0} {x} {} {1", {"a"}, "{0} {x} {} {1"},
      {"{10}", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"}, "ten"},
      {"ends with {", {"a"}, "ends with {"},
  };
  // Unusable marks stay in the result as they were: a number past the arguments, {0}, a name,
  // empty braces, or a brace left open. "{10}" proves that all the digits are read, since taking
  // only the first would pick "1" instead of "ten".
  for (const Case& c : cases) EXPECT_EQ(SpliceArguments(c.text, c.args), c.spliced) << c.text;
  // Checked at compile time, so PlaceholderCount must stay usable in constant expressions. It
  // gives the highest number, not how many marks there are: "{12}" alone counts as 12.
  static_assert(PlaceholderCount("{2} of {1}") == 2 && PlaceholderCount("{} {x}") == 0 &&
                    PlaceholderCount("{12}") == 12,
                "the count is the highest {n}");
}

// A character windows-1251 lacks would reach every diary as "?".
TEST(DiaryText, EveryNameHasBothLanguagesAndNoCharacterIsLost) {
  for (int i = 0; i < kDiaryTextCount; ++i) {
    for (int lang : {0, 1}) {
      const std::string& t = DiaryTextCp1251(static_cast<DiaryText>(i), lang);
      SCOPED_TRACE(testing::Message() << "text " << i << " language " << lang << ": " << t);
      EXPECT_NE(t, "");
      EXPECT_EQ(Cp1251ToUtf8(t).find('?'), std::string::npos);
    }
  }
  EXPECT_EQ(Cp1251ToUtf8(DiaryTextCp1251(DiaryText::ModeAlpha, 0)), "Альфа(1/мин*см*см)");
  // Compared without conversion, as ASCII characters have the same bytes in windows-1251 and
  // UTF-8. Language 7 falls to English.
  EXPECT_EQ(DiaryTextCp1251(DiaryText::ModeAlpha, 7), "Alpha(1/min*cm*cm)");
}

TEST(UiText, TableLayoutIsSixtyFourBytesPerEntryZeroFilled) {
  const unsigned char* t = UiTextTable();
  for (int i = 0; i < kUiTextCount; ++i) {
    for (int lang = 0; lang < 2; ++lang) {
      SCOPED_TRACE(testing::Message() << "entry " << i << " language " << lang);
      // Two slots of 32 bytes make up an entry, Russian first: the English text of entry 38 starts
      // at 64 * 38 + 32 = 2464.
      const unsigned char* slot = t + 64 * i + 32 * lang;
      // Both sides are char pointers, so this compares addresses: GetUiText must point into the
      // table itself, not at an equal copy.
      EXPECT_EQ(reinterpret_cast<const char*>(slot), GetUiText(i, lang));
      // strnlen stops at 32, so a slot without a terminating zero yields 32 and fails the next
      // check instead of reading on into the following slot.
      size_t len = strnlen(reinterpret_cast<const char*>(slot), 32);
      ASSERT_LT(len, 32u); // at most 31 bytes and a zero
      EXPECT_GT(len, 0u);
      for (size_t k = len; k < 32; ++k) EXPECT_EQ(slot[k], 0) << "byte " << k;
    }
  }
}

// The bullet literal below is split in two because a hex escape takes as many hex digits as
// follow: in "\x95cm" the "c" would become part of the number.
TEST(UiText, ExactBytesWhereTheyMatter) {
  // The bullet is the single byte 0x95 in both languages.
  EXPECT_STREQ(GetUiText(38, 1),
               "1/min\x95"
               "cm");
  EXPECT_STREQ(GetUiText(38, 0), "1/\xEC\xE8\xED\x95\xF1\xEC");
  EXPECT_STREQ(GetUiText(51, 1), "Disp.= ");
  EXPECT_STREQ(GetUiText(51, 0), "\xC4\xE8\xF1\xEF. = ");
  EXPECT_STREQ(GetUiText(48, 1), " , number ");
  // The longest texts fill 30 of the 31 bytes.
  EXPECT_EQ(std::strlen(GetUiText(45, 0)), 30u);
  // Counts windows-1251 bytes, one for each letter; the same text in UTF-8 would need two for each
  // Cyrillic letter.
  EXPECT_EQ(std::strlen(GetUiText(64, 0)), 30u);
}

TEST(UiText, LanguageZeroIsRussianEveryOtherValueEnglish) {
  // The lowest int is written as a subtraction because 2147483648 does not fit an int. The literal
  // would get a wider type, and the braced list needs one type throughout.
  for (int lang : {1, 2, 7, -1, -2147483647 - 1, 2147483647}) {
    SCOPED_TRACE(lang);
    EXPECT_STREQ(GetUiText(0, lang), "Gamma");
    EXPECT_STREQ(GetUiText(64, lang), "Detection block PRAX-95ZE");
  }
  EXPECT_EQ(Cp1251ToUtf8(GetUiText(0, 0)), "Гамма");
}

TEST(UiText, IndexOutsideTheTableGivesEmptyText) {
  // The last valid index is 64, so 65 is the first one outside. The result must be an empty string
  // and not null, so that callers can use it unchecked.
  for (int index : {-1, 65, 66, 1000, -2147483647 - 1, 2147483647}) {
    SCOPED_TRACE(index);
    ASSERT_NE(GetUiText(index, 0), nullptr);
    EXPECT_STREQ(GetUiText(index, 0), "");
    EXPECT_STREQ(GetUiText(index, 1), "");
  }
}

// glibc's own windows-1251 tables are the reference for every byte.
std::string Iconv(const char* to, const char* from, const std::string& in, bool* ok) {
  iconv_t cd = iconv_open(to, from);
  *ok = cd != reinterpret_cast<iconv_t>(-1);
  // A failed iconv_open leaves no descriptor to close. The byte test would then fail for every
  // byte except 0x98, so a missing converter cannot pass unnoticed.
  if (!*ok) return {};
  // iconv wants a writable input pointer, hence the copy. Four output bytes for each input byte
  // cover the longest UTF-8 character, so the buffer cannot run out.
  std::string src = in, out(in.size() * 4 + 8, '\0');
  char* ip = &src[0];
  char* op = &out[0];
  size_t il = src.size(), ol = out.size();
  *ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
  iconv_close(cd);
  // iconv lowers ol by what it writes, so the difference is the length of the result: "Ё" leaves
  // 10 of 12 bytes, and 2 are kept.
  out.resize(out.size() - ol);
  return out;
}

TEST(CodePage, EveryByteMatchesTheSystemTablesBothWays) {
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    std::string byte(1, static_cast<char>(b));
    bool ok = false;
    std::string ref = Iconv("UTF-8", "CP1251", byte, &ok);
    if (!ok) { // 0x98 has no character
      EXPECT_EQ(b, 0x98);
      EXPECT_EQ(Cp1251ToUtf8(byte), "?");
      continue;
    }
    EXPECT_EQ(Cp1251ToUtf8(byte), ref);
    EXPECT_EQ(Utf8ToCp1251(ref), byte);
  }
}

TEST(CodePage, NamedCharactersOfThePunctuationRange) {
  struct Case {
    const char* utf8;
    const char* cp;
  } cases[] = {
      {"•", "\x95"},      {"Ё", "\xA8"}, {"ё", "\xB8"},        {"№", "\xB9"},      {"—", "\x97"},
      {"«»", "\xAB\xBB"}, {"€", "\x88"}, {"\xC2\xA0", "\xA0"}, {"Яя", "\xDF\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    // Each pair must hold in both directions, so only characters with an exact counterpart belong
    // in the table.
    EXPECT_EQ(Utf8ToCp1251(c.utf8), c.cp);
    EXPECT_EQ(Cp1251ToUtf8(c.cp), c.utf8);
  }
}

// An unmappable character gives one "?" however many bytes it takes: the two kanji are six bytes
// and give two. A broken sequence gives one as well, and the valid byte after it survives, as the
// "A" behind a lone lead byte does.
TEST(CodePage, UnmappableAndBrokenInputBecomesQuestionMarks) {
  struct Case {
    std::string utf8;
    std::string cp;
  } cases[] = {
      {"a€b",
       "a\x88"
       "b"},
      {"日本", "??"}, // no Cyrillic page for them
      {"\xF0\x9F\x98\x80!", "?!"}, // four-byte character
      {"x\xD0", "x?"}, // cut off at the end
      {"\x80\x80y", "?y"}, // a run of stray continuation bytes
      {std::string("\xC0\x80", 2), "?"}, // overlong zero, not a NUL
      {"\xC1\x81", "?"}, // overlong "A"
      {"\xE0\x80\xAF", "?"}, // overlong "/"
      {"\xD0\x41", "?A"}, // lead byte without its continuation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToCp1251(c.utf8), c.cp);
  }
}

TEST(FixedTexts, MessageBoxAndRadioTexts) {
  EXPECT_EQ(Cp1251ToUtf8(fixedtext::Russian()), "Рус");
  EXPECT_EQ(fixedtext::English(), "Eng");
  EXPECT_EQ(Cp1251ToUtf8(fixedtext::ClearDoseQuestion(0)), "Сбросить дозу ?");
  EXPECT_EQ(fixedtext::ClearDoseQuestion(1), "Clear dose ?");
  // Values other than 0 and 1 must give English here too, as in the text table.
  EXPECT_EQ(fixedtext::ClearDoseQuestion(-1), "Clear dose ?");
  EXPECT_EQ(Cp1251ToUtf8(fixedtext::ClearDeviceDiaryQuestion(0)), "Очистить журнал ?");
  EXPECT_EQ(fixedtext::ClearDeviceDiaryQuestion(2), "Clear diary ?");
  EXPECT_EQ(Cp1251ToUtf8(fixedtext::ConfirmCaption(0)), "Подтверждение");
  EXPECT_EQ(fixedtext::ConfirmCaption(1), "Confirm");
  // Russian in both languages.
  EXPECT_EQ(Cp1251ToUtf8(fixedtext::ClearLocalDiaryQuestion()), "Очистить журнал?");
  EXPECT_EQ(Cp1251ToUtf8(fixedtext::NoDiaryChosen()), "Не выбран файл журнала");
}

} // namespace
