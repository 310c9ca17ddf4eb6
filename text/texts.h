// The bilingual text tables and the fixed texts: the window's in windows-1251,
// the terminal program's in UTF-8, each converted here and nowhere else.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

// Every entry of the window's table: its name, its Russian text, its English
// text (UTF-8 here, windows-1251 in the table; leading and trailing blanks are
// part of the text). A text is added with one line here, at the end: an
// entry's index is its place in the list, and the model names (40..47, 64)
// are indexed by the instrument's type code.
#define DOSEDESK_UI_TEXTS(X)                                                              \
  X(kTxtGamma, "Гамма", "Gamma")                                                          \
  X(kTxtDose, "Доза", "Dose")                                                             \
  X(kTxtBeta, "Бета", "Beta")                                                             \
  X(kTxtAlpha, "Альфа", "Alpha")                                                          \
  X(kTxtScan, "Поиск", "Scan")                                                            \
  X(kTxtMeasure, "Измерение", "Measure")                                                  \
  X(kTxtOff, "Выкл", "Off")                                                               \
  X(kTxtSec30, "30 сек", "30 sec")                                                        \
  X(kTxtSec60, "60 сек", "60 sec")                                                        \
  X(kTxtSec120, "120 сек", "120 sec")                                                     \
  X(kTxtMin1, "1 мин", "1 min")                                                           \
  X(kTxtMin5, "5 мин", "5 min")                                                           \
  X(kTxtMin30, "30 мин", "30 min")                                                        \
  X(kTxtMin60, "60 мин", "60 min")                                                        \
  X(kTxtThreshold, "Порог", "Threshold")                                                  \
  X(kTxtLocalDiary, "Локальный журнал", "Local diary")                                    \
  X(kTxtLanguage, "Язык", "Language")                                                     \
  X(kTxtClock, "Часы", "Clock")                                                           \
  X(kTxtRecordPeriod, "Период записей", "Record period")                                  \
  X(kTxtVoice, "Голос", "Voice")                                                          \
  X(kTxtNumberOfRecords, "Количество записей", "Number of records")                       \
  X(kTxtDate, "Дата", "Date")                                                             \
  X(kTxtTime, "Время", "Time")                                                            \
  X(kTxtDac, "ЦАП", "DAC")                                                                \
  X(kTxtExit, "Выход", "Exit")                                                            \
  X(kTxtClearDose, "Сбросить дозу", "Clear dose")                                         \
  X(kTxtClear, "Очистить", "Clear")                                                       \
  X(kTxtWrite, "Записать", "Write")                                                       \
  X(kTxtSyncWithPc, "Синхр. с ПК", "Sync with PC")                                        \
  X(kTxtSubBackground, "Вычитать фон", "Sub background")                                  \
  X(kTxtClick, "Щелчки", "Click")                                                         \
  X(kTxtLight, "Подсветка", "Light")                                                      \
  X(kTxtUnitMicroSvH, "мкЗв/ч", "uSv/h")                                                  \
  X(kTxtUnitMilliSvH, "мЗв/ч", "mSv/h")                                                   \
  X(kTxtUnitSvH, "Зв/ч", "Sv/h")                                                          \
  X(kTxtUnitMicroSv, "мкЗв", "uSv")                                                       \
  X(kTxtUnitMilliSv, "мЗв", "mSv")                                                        \
  X(kTxtUnitSv, "Зв", "Sv")                                                               \
  X(kTxtUnitFlux, "1/мин•см", "1/min•cm")                                                 \
  X(kTxtUnitPerSec, "1/сек", "1/sec")                                                     \
  X(kTxtModel40, "СЕВТА", "SEVTA")                                                        \
  X(kTxtModel41, "ЛОРН-44КЕ", "LORN-44KE")                                                \
  X(kTxtModel42, "VTR-61ZE1", "VTR-61ZE1")                                                \
  X(kTxtModel43, "VTR-61ZE", "VTR-61ZE")                                                  \
  X(kTxtModel44, "VTR-72ZE", "VTR-72ZE")                                                  \
  X(kTxtModel45, "Блок детектирования ПРАКС-93ЗЕ", "Detection block PRAX-93ZE")           \
  X(kTxtModel46, "БЛОК ВАРДЕН", "WARDEN UNIT")                                            \
  X(kTxtModel47, "VTR-50ZE1N", "VTR-50ZE1N")                                              \
  X(kTxtTitleNumber, " , номер ", " , number ")                                           \
  X(kTxtTitleProduced, " , изготовлен ", " , produced ")                                  \
  X(kTxtTitleFirmware, " , версия ПО ", " , firmware ")                                   \
  X(kTxtDispPrefix, "Дисп. = ", "Disp.= ")                                                \
  X(kTxtTimePrefix, "Время = ", "Time = ")                                                \
  X(kTxtOn, "Вкл", "On")                                                                  \
  X(kTxtReset, "Сброс", "Reset")                                                          \
  X(kTxtMeasureTime, "Время измерения", "Measure time")                                   \
  X(kTxtDiary, "Журнал", "Diary")                                                         \
  X(kTxtSec, "сек", "sec")                                                                \
  X(kTxtChoose, "Выбрать", "Choose")                                                      \
  X(kTxtOpen, "Открыть", "Open")                                                          \
  X(kTxtRecords, "Записей:", "Records:")                                                  \
  X(kTxtPath, "Путь к журналу", "Path")                                                   \
  X(kTxtDeviceDiary, "Приборный журнал", "Device diary")                                  \
  X(kTxtCrossingRecord, "Запись при пересечении порога", "Write when threshold crossing") \
  X(kTxtModel64, "Блок детектирования ПРАКС-95ЗЕ", "Detection block PRAX-95ZE")

// What a list line gives: its name, and one to the count.
#define DOSEDESK_TEXT_NAME(name, russian, english) name,
#define DOSEDESK_TEXT_ONE(name, russian, english) +1

enum UiText : int { DOSEDESK_UI_TEXTS(DOSEDESK_TEXT_NAME) };
inline constexpr int kUiTextCount = 0 DOSEDESK_UI_TEXTS(DOSEDESK_TEXT_ONE);
static_assert(kTxtModel40 == 40 && kTxtModel46 == 46 && kTxtModel47 == 47 && kTxtModel64 == 64,
              "the model names keep the indices the type codes pick");

// Entry index in the current language: the slot at 64*index + 32*language of
// the table. 0 is Russian and every other value (above 1 or negative) English,
// like the two-way choices; an index outside the table gives "".
const char* GetUiText(int index, int language);
// The same text in UTF-8, for the terminal and the wide window calls.
std::string UiTextUtf8(UiText name, int language);
// The raw table, kUiTextCount rows of 64 bytes.
const unsigned char* UiTextTable();

// The terminal program's own texts, which the window has no entry for: their
// name, Russian, English, in UTF-8 (they go to a terminal, never into the
// window or the diary). "{1}", "{2}"... mark where the caller's texts go, in
// any order a translation needs; an argument is spliced as plain text. A
// text is added with one line in one of the area lists: this one for the
// texts both sides of the program share, text/cli_texts_commands.h for the
// commands', text/cli_texts_station.h for the station's (serve, mqtt,
// alerts). One enum names them all.
#define DOSEDESK_CLI_TEXTS_SHARED(X)                                                      \
  X(Alarm, "Тревога", "Alarm")                                                            \
  X(VerdictInstrument, "найден прибор", "instrument found")                               \
  X(VerdictNotRemovable, "не съёмный", "not removable")                                   \
  X(VerdictNoDataFile, "нет DATA.TXT", "no DATA.TXT")                                     \
  X(VerdictExchangeLink, "{1} является ссылкой: не используется", "{1} is a link: not used") \
  X(VerdictDataFileSize, "DATA.TXT из {1} байт", "DATA.TXT of {1} bytes")                 \
  X(VerdictNoAnswer, "нет ответа", "no answer")                                           \
  X(VerdictNotWritable, "ZATA.TXT не записывается: {1}", "ZATA.TXT cannot be written: {1}") \
  X(VerdictInUse, "занят другой программой dosedesk", "in use by another dosedesk program") \
  X(VerdictLockFailed, "не опрошен: не удалось создать его блокировку ({1})",              \
    "not probed: its lock could not be made ({1})")

#include "text/cli_texts_commands.h"
#include "text/cli_texts_station.h"

#define DOSEDESK_CLI_TEXTS(X) \
  DOSEDESK_CLI_TEXTS_SHARED(X) DOSEDESK_CLI_TEXTS_COMMANDS(X) DOSEDESK_CLI_TEXTS_STATION(X)

enum class CliText : int { DOSEDESK_CLI_TEXTS(DOSEDESK_TEXT_NAME) };
inline constexpr int kCliTextCount = 0 DOSEDESK_CLI_TEXTS(DOSEDESK_TEXT_ONE);

// The highest "{n}" of a text: the number of arguments it takes.
constexpr int PlaceholderCount(const char* text) {
  int most = 0;
  for (; *text != '\0'; ++text) {
    if (*text != '{') continue;
    const char* p = text + 1;
    int n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) n = n * 10 + (*p - '0');
    if (p != text + 1 && *p == '}' && n > most) most = n;
  }
  return most;
}
#define DOSEDESK_TEXT_ARGUMENTS(name, russian, english) PlaceholderCount(english),
inline constexpr int kCliTextArguments[] = {DOSEDESK_CLI_TEXTS(DOSEDESK_TEXT_ARGUMENTS)};
#undef DOSEDESK_TEXT_ARGUMENTS
static_assert(sizeof kCliTextArguments / sizeof kCliTextArguments[0] == kCliTextCount,
              "one entry per name");
// How many arguments the text takes; cli/message_text.h checks every call
// against it when it compiles.
constexpr int CliTextArguments(CliText name) {
  return kCliTextArguments[static_cast<int>(name)];
}

// In the language (0 Russian, every other value English), UTF-8.
const char* CliTextUtf8(CliText name, int language);
// The same with "{n}" replaced by the n-th of args, as plain text: braces or
// percent signs in an argument are never read. A "{n}" past the arguments
// is left as it is.
std::string CliTextUtf8(CliText name, int language,
                        std::initializer_list<std::string_view> args);
// The splice itself, for any text.
std::string SpliceArguments(std::string_view text, std::initializer_list<std::string_view> args);

// The diary's own words, its column names and mode cells: name, Russian,
// English, UTF-8 here and windows-1251 in the file, byte for byte as every
// diary has them (the Beta cell's lone parenthesis too).
#define DOSEDESK_DIARY_TEXTS(X)                            \
  X(ColumnNumber, "NN", "NN")                              \
  X(ColumnDate, "Дата", "Date")                            \
  X(ColumnTime, "Время", "Time")                           \
  X(ColumnDose, "Доза(мЗв)", "Dose(mSv)")                  \
  X(ColumnExposure, "Экспозиция(мин)", "Exposure(min)")    \
  X(ColumnMode, "Режим", "Mode")                           \
  X(ColumnValue, "Величина", "Value")                      \
  X(ColumnError, "Стат. погр.(%)", "Stat. mist.(%)")       \
  X(ModeScan, "Поиск (1/сек)", "Scan (1/sec)")             \
  X(ModeGamma, "Гамма (мкЗв/ч)", "Gamma (uSv/h)")          \
  X(ModeDose, "Доза", "Dose")                              \
  X(ModeAlpha, "Альфа(1/мин*см*см)", "Alpha(1/min*cm*cm)") \
  X(ModeBeta, "Бета 1/мин*см*см)", "Beta (1/min*cm*cm)")

enum class DiaryText : int { DOSEDESK_DIARY_TEXTS(DOSEDESK_TEXT_NAME) };
inline constexpr int kDiaryTextCount = 0 DOSEDESK_DIARY_TEXTS(DOSEDESK_TEXT_ONE);

// In the language (0 Russian, every other value English), windows-1251.
const std::string& DiaryTextCp1251(DiaryText name, int language);

// Windows-1251 <-> UTF-8; unmappable characters become "?".
std::string Utf8ToCp1251(std::string_view utf8);
std::string Cp1251ToUtf8(std::string_view cp1251);

// Fixed texts, windows-1251.
namespace fixedtext {
const std::string& Russian(); // "Рус"
const std::string& English(); // "Eng"
const std::string& ClearDoseQuestion(int language); // "Сбросить дозу ?" / "Clear dose ?"
const std::string& ClearDeviceDiaryQuestion(int language); // "Очистить журнал ?" / "Clear diary ?"
const std::string& ConfirmCaption(int language); // "Подтверждение" / "Confirm"
const std::string& ClearLocalDiaryQuestion(); // "Очистить журнал?" (Russian in both)
const std::string& NoDiaryChosen(); // "Не выбран файл журнала"
const std::string& BackgroundPrefix(int language); // "Фон = " / "BKG = "
std::string LanguageNameUtf8(int language); // Russian() or English(), in UTF-8
inline constexpr const char* kNoDeviceText = "No connected device";
inline constexpr const char* kErrorCaption = "Error";

// The local diary's failures, in the window's language, with the file's
// path spliced in. UTF-8 (the path may hold any character).
enum class DiaryMsg {
  CannotOpen,
  CannotRead,
  NotADiary,
  CannotPrepare,
  WriteFailed,
  ClearUnchanged,
  ClearEmptied,
  NoPeriodicRecords,
  LeftUnfinished,
  LeftDamaged,
  ClearUnfinished,
  ClearDamaged
};
std::string DiaryProblem(DiaryMsg m, int language, std::string_view utf8Path);

// "The instrument on E: is in use by another dosedesk program." in UTF-8
// (it carries a path). Said before the instrument has answered, so its
// language is not known yet; the window shows both.
std::string InstrumentInUse(std::string_view rootUtf8, int language);
// The window's message of it: both languages, English first, windows-1251.
std::string InstrumentInUseBoth(std::string_view rootUtf8);
} // namespace fixedtext
