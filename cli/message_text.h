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

} // namespace cli
