// The language of the terminal program's own messages, from the locale.
#include <gtest/gtest.h>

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

} // namespace
