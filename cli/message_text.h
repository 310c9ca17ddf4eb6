// The terminal program's own messages in its user's language: the locale
// (LC_ALL, then LC_MESSAGES, then LANG, the first one set) picks Russian
// when it names Russian, English otherwise. What the instrument itself says,
// and texts that follow its language (status's alarm line), ask text/ with
// the instrument's language instead.
#pragma once
#include <string>
#include <string_view>

#include "text/texts.h"

namespace cli {

// 0 Russian, 1 English, as text/ counts languages; decided once, from the
// environment the program started with.
int MessageLanguage();

// The language the three variables pick (null or "" for one not set).
int LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang);

// The text called name with its "{n}" replaced by the n-th argument (each a
// string: numbers are formatted by the caller), in the message language. A
// call with the wrong number of arguments does not compile.
template <CliText name, typename... Args>
std::string Text(const Args&... args) {
  static_assert(sizeof...(Args) == CliTextArguments(name),
                "a text takes as many arguments as its highest {n}");
  return CliTextUtf8(name, MessageLanguage(), {std::string_view(args)...});
}

// The same in the given language (the instrument's).
template <CliText name, typename... Args>
std::string TextIn(int language, const Args&... args) {
  static_assert(sizeof...(Args) == CliTextArguments(name),
                "a text takes as many arguments as its highest {n}");
  return CliTextUtf8(name, language, {std::string_view(args)...});
}

// Which of a count's forms the language takes for n: 0 one, 1 few, 2 many
// (Russian's three; English has "one" for 1 and "many" for the rest).
int CountForm(long long n, int language);

// The text of n in the form the message language takes for it ("1 record",
// "2 records"; "1 запись", "2 записи", "5 записей"), each with "{1}" the number.
template <CliText one, CliText few, CliText many>
std::string CountText(long long n) {
  static_assert(CliTextArguments(one) == 1 && CliTextArguments(few) == 1 &&
                    CliTextArguments(many) == 1,
                "each form takes the number");
  const CliText forms[] = {one, few, many};
  return CliTextUtf8(forms[CountForm(n, MessageLanguage())], MessageLanguage(),
                     {std::to_string(n)});
}

// Padded with blanks to width characters (not bytes: a Cyrillic letter is
// two), on the right (left-aligned) or on the left.
std::string PadRight(std::string_view utf8, int width);
std::string PadLeft(std::string_view utf8, int width);

} // namespace cli
