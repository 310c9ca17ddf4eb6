/*
 * Serves the station page's labels from a constant table of string literals, indexed by PageText,
 * so the returned pointers stay valid for the whole run.
 */
#include "text/page_texts.h"

namespace {

struct Pair {
  const char* ru;
  const char* en;
};

// Rows must follow PageText's order; a missing row would still compile and leave null pointers.
constexpr Pair kPageTexts[static_cast<int>(PageText::Count)] = {
    {"Станция dosedesk", "dosedesk station"},
    {"Прибор пока не найден", "No instrument found yet"},
    {"Нет нового показания с", "No new reading since"},
    {"ТРЕВОГА", "ALARM"},
    {"Доза", "Dose"},
    {"Время измерения", "Measure time"},
    {"Порог", "Threshold"},
    {"Последние часы", "Last hours"},
    {"номер", "number"},
};

} // namespace

const char* GetPageText(PageText t, int language) {
  const int i = static_cast<int>(t);
  if (i < 0 || i >= static_cast<int>(PageText::Count)) return "";
  return language == 0 ? kPageTexts[i].ru : kPageTexts[i].en;
}
