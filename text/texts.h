// The bilingual text table and the fixed texts, all windows-1251.
#pragma once
#include <string>
#include <string_view>

inline constexpr int kUiTextCount = 65;

// The table's entries by name. The model names (40..47, 64) are indexed by
// the instrument's type code, which is why they keep their numbers.
enum UiText : int {
  kTxtGamma = 0,
  kTxtDose = 1,
  kTxtBeta = 2,
  kTxtAlpha = 3,
  kTxtScan = 4,
  kTxtMeasure = 5,
  kTxtOff = 6,
  kTxtSec30 = 7,
  kTxtSec60 = 8,
  kTxtSec120 = 9,
  kTxtMin1 = 10,
  kTxtMin5 = 11,
  kTxtMin30 = 12,
  kTxtMin60 = 13,
  kTxtThreshold = 14,
  kTxtLocalDiary = 15,
  kTxtLanguage = 16,
  kTxtClock = 17,
  kTxtRecordPeriod = 18,
  kTxtVoice = 19,
  kTxtNumberOfRecords = 20,
  kTxtDate = 21,
  kTxtTime = 22,
  kTxtDac = 23,
  kTxtExit = 24,
  kTxtClearDose = 25,
  kTxtClear = 26,
  kTxtWrite = 27,
  kTxtSyncWithPc = 28,
  kTxtSubBackground = 29,
  kTxtClick = 30,
  kTxtLight = 31,
  kTxtUnitMicroSvH = 32,
  kTxtUnitMilliSvH = 33,
  kTxtUnitSvH = 34,
  kTxtUnitMicroSv = 35,
  kTxtUnitMilliSv = 36,
  kTxtUnitSv = 37,
  kTxtUnitFlux = 38,
  kTxtUnitPerSec = 39,
  kTxtModel40 = 40,
  kTxtModel41 = 41,
  kTxtModel42 = 42,
  kTxtModel43 = 43,
  kTxtModel44 = 44,
  kTxtModel45 = 45,
  kTxtModel46 = 46,
  kTxtModel47 = 47,
  kTxtTitleNumber = 48,
  kTxtTitleProduced = 49,
  kTxtTitleFirmware = 50,
  kTxtDispPrefix = 51,
  kTxtTimePrefix = 52,
  kTxtOn = 53,
  kTxtReset = 54,
  kTxtMeasureTime = 55,
  kTxtDiary = 56,
  kTxtSec = 57,
  kTxtChoose = 58,
  kTxtOpen = 59,
  kTxtRecords = 60,
  kTxtPath = 61,
  kTxtDeviceDiary = 62,
  kTxtCrossingRecord = 63,
  kTxtModel64 = 64,
};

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
const std::string& Russian(); // "Рус"
const std::string& English(); // "Eng"
const std::string& ClearDoseQuestion(int language); // "Сбросить дозу ?" / "Clear dose ?"
const std::string& ClearDeviceDiaryQuestion(int language); // "Очистить журнал ?" / "Clear diary ?"
const std::string& ConfirmCaption(int language); // "Подтверждение" / "Confirm"
const std::string& ClearLocalDiaryQuestion(); // "Очистить журнал?" (Russian in both)
const std::string& NoDiaryChosen(); // "Не выбран файл журнала"
const std::string& BackgroundPrefix(int language); // "Фон = " / "BKG = "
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
} // namespace fixedtext
