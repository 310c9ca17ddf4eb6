// The bilingual text table and the fixed texts, all windows-1251.
#pragma once
#include <string>
#include <string_view>

inline constexpr int kUiTextCount = 65;

// Entry index in the current language: the slot at 64*index + 32*language of
// the table. 0 is Russian and every other value (above 1 or negative) English,
// like the two-way choices; an index outside 0..64 gives "".
const char* GetUiText(int index, int language);
// The raw 65 x 64 byte table.
const unsigned char* UiTextTable();

// Windows-1251 <-> UTF-8; unmappable characters become "?".
std::string Utf8ToCp1251(std::string_view utf8);
std::string Cp1251ToUtf8(std::string_view cp1251);

// Fixed texts, windows-1251.
namespace fixedtext {
const std::string& Russian();          // "Рус"
const std::string& English();          // "Eng"
const std::string& ClearDoseQuestion(int language);  // "Сбросить дозу ?" / "Clear dose ?"
const std::string& ClearDeviceDiaryQuestion(int language); // "Очистить журнал ?" / "Clear diary ?"
const std::string& ConfirmCaption(int language);     // "Подтверждение" / "Confirm"
const std::string& ClearLocalDiaryQuestion();        // "Очистить журнал?" (Russian in both)
const std::string& NoDiaryChosen();                  // "Не выбран файл журнала"
// "The instrument on E: is in use by another dosedesk program." in UTF-8
// (unlike the others: it carries a path). Said before the instrument has
// answered, so its language is not known yet; the window shows both.
std::string InstrumentInUse(std::string_view rootUtf8, int language);
} // namespace fixedtext
