#include "cli/message_text.h"

#include <cstdlib>

namespace cli {

int LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  // POSIX's order of precedence for messages; a variable set to "" counts
  // as not set.
  for (const char* v : {lcAll, lcMessages, lang}) {
    if (v == nullptr || *v == '\0') continue;
    return v[0] == 'r' && v[1] == 'u' ? 0 : 1;
  }
  return 1;
}

int MessageLanguage() {
  // Only the environment: on Windows, where these are seldom set, that
  // means English unless the user asks.
  static const int language = LanguageOfLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                               std::getenv("LANG"));
  return language;
}

} // namespace cli
