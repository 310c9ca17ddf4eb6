// The language of the terminal program's own messages, from the locale.
#include <gtest/gtest.h>

#include <climits>

#include "cli/message_text.h"

namespace {

TEST(MessageLanguage, TheFirstVariableSetDecides) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    int language;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 1}, // nothing set (Windows, mostly): English
      {nullptr, nullptr, "ru_RU.UTF-8", 0},
      {nullptr, nullptr, "ru", 0},
      {nullptr, nullptr, "ru_UA.KOI8-U", 0},
      {nullptr, nullptr, "en_US.UTF-8", 1},
      {nullptr, nullptr, "C.UTF-8", 1},
      {nullptr, nullptr, "r", 1},
      {nullptr, nullptr, "RU_RU.UTF-8", 1}, // locale names are case-sensitive
      {nullptr, nullptr, "de_DE.UTF-8", 1}, // neither: English
      {"C.UTF-8", "ru_RU.UTF-8", "ru_RU.UTF-8", 1}, // LC_ALL over the rest
      {"ru_RU.UTF-8", "en_GB.UTF-8", "C", 0},
      {nullptr, "ru_RU.UTF-8", "en_US.UTF-8", 0}, // LC_MESSAGES over LANG
      {nullptr, "C", "ru_RU.UTF-8", 1},
      {"", "", "ru_RU.UTF-8", 0}, // set but empty counts as not set
      {"", "ru_RU.UTF-8", "", 0},
      {"", "", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)")
                                    << " LC_MESSAGES=" << (c.lcMessages ? c.lcMessages : "(unset)")
                                    << " LANG=" << (c.lang ? c.lang : "(unset)"));
    EXPECT_EQ(cli::LanguageOfLocale(c.lcAll, c.lcMessages, c.lang), c.language);
  }
}

TEST(MessageLanguage, TextInSplicesInTheLanguageGiven) {
  EXPECT_EQ(cli::TextIn<CliText::VerdictDataFileSize>(0, "12"), "DATA.TXT из 12 байт");
  EXPECT_EQ(cli::TextIn<CliText::VerdictDataFileSize>(1, std::string("12")),
            "DATA.TXT of 12 bytes");
}

TEST(MessageLanguage, CountsTakeTheirLanguagesForm) {
  struct Case {
    long long n;
    int russian; // 0 one, 1 few, 2 many
    int english;
  };
  const Case cases[] = {
      {0, 2, 2},   {1, 0, 0},   {2, 1, 2},   {4, 1, 2},    {5, 2, 2},   {11, 2, 2},
      {12, 2, 2},  {14, 2, 2},  {21, 0, 2},  {22, 1, 2},   {25, 2, 2},  {101, 0, 2},
      {111, 2, 2}, {112, 2, 2}, {1004, 1, 2}, {-1, 0, 0},  {-3, 1, 2},
      {LLONG_MIN, 2, 2}, // ...808: neither one nor few, and no overflow on the way
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(cli::CountForm(c.n, 0), c.russian);
    EXPECT_EQ(cli::CountForm(c.n, 1), c.english);
  }
}

TEST(MessageLanguage, PaddingCountsCharactersNotBytes) {
  EXPECT_EQ(cli::PadRight("mode", 6), "mode  ");
  EXPECT_EQ(cli::PadRight("режим", 6), "режим ");
  EXPECT_EQ(cli::PadLeft("записей", 9), "  записей");
  EXPECT_EQ(cli::PadLeft("longer than", 4), "longer than"); // never cut
  EXPECT_EQ(cli::PadRight("", 2), "  ");
}

} // namespace
