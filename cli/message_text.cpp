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

int CountForm(long long n, int language) {
  // The magnitude, unsigned: the lowest long long has no positive twin.
  const unsigned long long a = n < 0 ? 0ULL - static_cast<unsigned long long>(n)
                                     : static_cast<unsigned long long>(n);
  if (language != 0) return a == 1 ? 0 : 2;
  const unsigned long long last = a % 10, lastTwo = a % 100;
  if (last == 1 && lastTwo != 11) return 0;
  if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14)) return 1;
  return 2;
}

namespace {

int Characters(std::string_view utf8) {
  int n = 0;
  for (const char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

} // namespace

std::string PadRight(std::string_view utf8, int width) {
  std::string out(utf8);
  for (int n = Characters(utf8); n < width; ++n) out += ' ';
  return out;
}

std::string PadLeft(std::string_view utf8, int width) {
  const int n = Characters(utf8);
  return std::string(n < width ? width - n : 0, ' ') + std::string(utf8);
}

} // namespace cli
