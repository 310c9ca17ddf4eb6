// The status view refresh over the in-memory window.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "link/mode.h"
#include "tests/unit/ui/ui_fixture.h"
#include "ui/controls.h"

namespace {

using uitest::Cp;

// Checks the refresh by changing the shared instrument status, refreshing, and reading back the
// controls and write counters of the fake window. Each test calls FirstRefresh once, before or
// after its first Set, and most then change the status and call RefreshStatusView again to see
// what that second pass does. The context is new for each test, while the fake window is global
// and is cleared by the fixture's SetUp, so write counts start afresh. The closing table runs one
// parameterised test over valid and out-of-range modes.
class Refresh : public uitest::WindowTest {
 protected:
  // Returns a reference, so a test can also play the user by changing a control directly, as the
  // editing tests do with its text.
  fake::Control& C(int id) { return fake::W().controls[id]; }
  // The time field is left out of the count, so a refresh that rewrites the time does not upset a
  // comparison of before and after.
  int WritesExceptTime() { return fake::TotalTextWrites() - C(kIdTime).textWrites; }
};

// Every label the language block sets, with its Russian text.
const std::pair<int, const char*> kLabels[] = {
    {kIdClockGroup, "Время"},
    {kIdSync, "Синхр. с ПК"},
    {kIdMeasureGroup, "Измерение"},
    {kIdClearDose, "Сбросить дозу"},
    {kIdBackground, "Вычитать фон"},
    {kIdThresholdLabel, "Порог"},
    {kIdDiaryGroup, "Локальный журнал"},
    {kIdAutoRecord, "Период записей"},
    {kIdDiaryClear, "Очистить"},
    {kIdDiaryWrite, "Записать"},
    {kIdDiaryChoose, "Выбрать"},
    {kIdDiaryOpen, "Открыть"},
    {kIdRecordsLabel, "Записей:"},
    {kIdPathLabel, "Путь к журналу"},
    {kIdDeviceGroup, "Приборный журнал"},
    {kIdDevicePeriodLabel, "Период записей"},
    {kIdDeviceCountLabel, "Записей:"},
    {kIdDeviceClear, "Очистить"},
    {kIdDeviceWrite, "Записать"},
    {kIdLanguageGroup, "Язык"},
    {kIdExit, "Выход"},
    {kIdReset, "Сброс"},
    {kIdMeasureTimeLabel, "Время измерения"},
    {kIdDiaryToggle, "Журнал"},
    {kIdPeriodUnit, "сек"},
    {kIdCrossing, "Запись при пересечении порога"},
};

// No status is set here. Zero values must still reach the window on the first pass, so they must
// not be mistaken for values already shown.
TEST_F(Refresh, FirstRefreshWritesEverythingEvenWithAllZero) {
  FirstRefresh();
  fake::Window& w = fake::W();
  EXPECT_EQ(w.captionWrites, 1);
  EXPECT_EQ(w.caption, app->deviceTitle);
  EXPECT_FALSE(app->deviceTitle.empty());
  for (const auto& l : kLabels) {
    SCOPED_TRACE(l.first);
    EXPECT_EQ(C(l.first).text, Cp(l.second));
  }
  EXPECT_EQ(C(kIdExit).text, Cp("Выход"));
  EXPECT_EQ(C(kIdRussian).text, Cp("Рус"));
  EXPECT_EQ(C(kIdEnglish).text, "Eng");
  EXPECT_TRUE(C(kIdRussian).checked);
  EXPECT_FALSE(C(kIdEnglish).checked);
  // Clock fields are padded to two digits, so zero reads "00".
  for (int id : {kIdHour, kIdMinute, kIdDay, kIdMonth, kIdYear}) EXPECT_EQ(C(id).text, "00") << id;

  // The order matters as well as the names: a selection is an index into this list, so Alpha is 3.
  const std::vector<std::string> modes = {Cp("Поиск"), Cp("Гамма"), Cp("Доза"), Cp("Альфа"),
                                          Cp("Бета")};
  EXPECT_EQ(C(kIdModeList).items, modes);
  EXPECT_EQ(C(kIdModeList).selection, 0);
  const std::vector<std::string> periods = {Cp("Выкл"), Cp("1 мин"), Cp("5 мин"), Cp("30 мин")};
  EXPECT_EQ(C(kIdDevicePeriod).items, periods);
  EXPECT_EQ(C(kIdDevicePeriod).selection, 0);
  EXPECT_EQ(C(kIdDeviceCount).text, "0");
  EXPECT_EQ(C(kIdThreshold).text, "0.00");
  EXPECT_EQ(C(kIdUnit).text, Cp("1/сек"));
  // The blank superscript is one space, not an empty string.
  EXPECT_EQ(C(kIdUnitSup).text, " ");
  EXPECT_TRUE(C(kIdBackground).visible);
  EXPECT_TRUE(C(kIdReset).visible);
  EXPECT_FALSE(C(kIdClearDose).visible);
  EXPECT_FALSE(C(kIdBackground).checked);
  EXPECT_TRUE(w.panelCreated);
  EXPECT_EQ(w.panelDraws, 1);
  EXPECT_EQ(C(kIdTime).text, "00:00:00");
  EXPECT_EQ(w.alarmsPlayed, 0);
}

// The second refresh sees the same block except for the firmware version. Write counters are
// compared as well as texts, because rewriting a field with the same text would leave the text
// equal.
TEST_F(Refresh, IdenticalBlockWritesNoText) {
  Set([](InstrumentStatus& st) {
    st.language = 1;
    st.mode = ModeCode(Mode::Gamma);
    st.gammaThreshold = 1000;
    st.doseRate = 0.5;
    st.background = 3;
    st.clockHour = 9;
    st.deviceDiaryCount = 17;
    std::strcpy(st.firmwareVersion, "2.1");
  });
  FirstRefresh();
  EXPECT_EQ(C(kIdThreshold).text, "1000.00");
  EXPECT_EQ(C(kIdHour).text, "09");
  EXPECT_EQ(C(kIdDeviceCount).text, "17");
  const int writes = WritesExceptTime();
  const int thresholdWrites = C(kIdThreshold).textWrites;
  const std::string caption = fake::W().caption;
  const int draws = fake::W().panelDraws;

  C(kIdBackground).checked = false; // the box is set again from the instrument
  Set([](InstrumentStatus& st) { std::strcpy(st.firmwareVersion, "2.2"); }); // not a relabel
  RefreshStatusView(*app);
  EXPECT_EQ(WritesExceptTime(), writes);
  EXPECT_EQ(C(kIdThreshold).textWrites, thresholdWrites);
  EXPECT_EQ(fake::W().caption, caption);
  EXPECT_EQ(fake::W().captionWrites, 1);
  EXPECT_TRUE(C(kIdBackground).checked);
  EXPECT_EQ(fake::W().panelDraws, draws + 1); // the panel still redraws
}

// Two values are kept apart: the record is corrected to 1, while the shadow keeps the reported 2.
// When the instrument sends 2 again it equals the shadow, so nothing is relabelled; a shadow of 1
// would differ from every such report.
TEST_F(Refresh, LanguageAboveOneIsEnglishAndStoredAsOne) {
  FirstRefresh();
  Set([](InstrumentStatus& st) { st.language = 2; });
  RefreshStatusView(*app);
  EXPECT_EQ(Status().language, 1);
  EXPECT_EQ(app->view.shadowLanguage, 2);
  EXPECT_EQ(C(kIdExit).text, "Exit");
  EXPECT_EQ(C(kIdModeList).items[0], "Scan");
  EXPECT_TRUE(C(kIdEnglish).checked);
  EXPECT_FALSE(C(kIdRussian).checked);
  // One caption write from the first refresh and one from the change of language.
  EXPECT_EQ(fake::W().captionWrites, 2);

  // The instrument keeps reporting 2: that is the language already shown.
  Set([](InstrumentStatus& st) { st.language = 2; });
  const int writes = WritesExceptTime();
  RefreshStatusView(*app);
  EXPECT_EQ(fake::W().captionWrites, 2);
  EXPECT_EQ(WritesExceptTime(), writes);
}

// The list has four entries, so 0 to 3 are valid. Both 5 and -2 are stored back as 0, which
// selects "Off", while 3, the last index, is kept.
TEST_F(Refresh, DeviceDiaryPeriodOutOfRangeStoredAsOff) {
  Set([](InstrumentStatus& st) {
    st.language = 1;
    st.deviceDiaryPeriod = 5;
  });
  FirstRefresh();
  EXPECT_EQ(Status().deviceDiaryPeriod, 0);
  EXPECT_EQ(C(kIdDevicePeriod).selection, 0);
  EXPECT_EQ(C(kIdDevicePeriod).items[0], "Off");
  Set([](InstrumentStatus& st) { st.deviceDiaryPeriod = 3; });
  RefreshStatusView(*app);
  EXPECT_EQ(C(kIdDevicePeriod).selection, 3);
  Set([](InstrumentStatus& st) { st.deviceDiaryPeriod = -2; });
  RefreshStatusView(*app);
  EXPECT_EQ(Status().deviceDiaryPeriod, 0);
  EXPECT_EQ(C(kIdDevicePeriod).selection, 0);
}

TEST_F(Refresh, ClockEditingHoldsAllFiveFields) {
  FirstRefresh();
  // One flag covers the whole clock: typing in the month alone also holds back the hour, minute,
  // day and year.
  app->view.clockEditing = 1;
  C(kIdMonth).text = "1"; // what the user is typing
  Set([](InstrumentStatus& st) {
    st.clockHour = 10;
    st.clockMinute = 11;
    st.clockDay = 12;
    st.clockMonth = 8;
    st.clockYear = 25;
  });
  RefreshStatusView(*app);
  EXPECT_EQ(C(kIdHour).text, "00");
  EXPECT_EQ(C(kIdMinute).text, "00");
  EXPECT_EQ(C(kIdDay).text, "00");
  EXPECT_EQ(C(kIdMonth).text, "1");
  EXPECT_EQ(C(kIdYear).text, "00");

  app->view.clockEditing = 0;
  // The status has not changed since the held refresh, yet its values appear now. Values held back
  // during editing must therefore not be recorded as shown, or they would be skipped here.
  RefreshStatusView(*app);
  EXPECT_EQ(C(kIdHour).text, "10");
  EXPECT_EQ(C(kIdMinute).text, "11");
  EXPECT_EQ(C(kIdDay).text, "12");
  EXPECT_EQ(C(kIdMonth).text, "08");
  EXPECT_EQ(C(kIdYear).text, "25");
}

// A new threshold for the same mode (1 to 2) leaves the typed "12" alone. A change of mode clears
// the editing flag and shows the new mode's own threshold, 250.00, since the typed text belonged
// to the old mode.
TEST_F(Refresh, ThresholdEditingEndsWithAModeChange) {
  Set([](InstrumentStatus& st) {
    st.mode = ModeCode(Mode::Gamma);
    st.gammaThreshold = 1;
    st.alphaThreshold = 250;
  });
  FirstRefresh();
  app->view.thresholdEditing = 1;
  C(kIdThreshold).text = "12";
  Set([](InstrumentStatus& st) { st.gammaThreshold = 2; });
  RefreshStatusView(*app);
  EXPECT_EQ(C(kIdThreshold).text, "12");
  EXPECT_EQ(app->view.thresholdEditing, 1);

  Set([](InstrumentStatus& st) { st.mode = ModeCode(Mode::Alpha); });
  RefreshStatusView(*app);
  EXPECT_EQ(app->view.thresholdEditing, 0);
  EXPECT_EQ(C(kIdThreshold).text, "250.00");
  EXPECT_EQ(C(kIdModeList).selection, 3);
  EXPECT_EQ(C(kIdUnitSup).text, "2");
}

TEST_F(Refresh, DetectionBlockHasThreeModesAndNoDeviceDiary) {
  Set([](InstrumentStatus& st) { st.deviceType = 5; });
  FirstRefresh();
  EXPECT_EQ(C(kIdModeList).items.size(), 3u);
  // The loop relies on the device diary ids being consecutive, from the group to the write button.
  for (int id = kIdDeviceGroup; id <= kIdDeviceWrite; ++id) EXPECT_FALSE(C(id).enabled) << id;

  // Type and language change together, so the five modes are checked only for a refresh that also
  // relabels.
  Set([](InstrumentStatus& st) {
    st.deviceType = 3;
    st.language = 1;
  });
  RefreshStatusView(*app);
  EXPECT_EQ(C(kIdModeList).items.size(), 5u);
  for (int id = kIdDeviceGroup; id <= kIdDeviceWrite; ++id) EXPECT_FALSE(C(id).enabled) << id;
}

// The sound follows the state, not its onset: a rate of 10 over a threshold of 1 plays once per
// refresh, three times in all. At 0.5 the alarm ends and the count stays at 3.
TEST_F(Refresh, AlarmSoundsOnEveryRefreshWhileActive) {
  Set([](InstrumentStatus& st) {
    st.mode = ModeCode(Mode::Gamma);
    st.gammaThreshold = 1;
    st.doseRate = 10;
  });
  FirstRefresh();
  EXPECT_EQ(fake::W().alarmsPlayed, 1);
  RefreshStatusView(*app);
  RefreshStatusView(*app);
  EXPECT_EQ(fake::W().alarmsPlayed, 3);
  EXPECT_EQ(app->alarm.alarmChanged, 1); // pending: no diary took it
  Set([](InstrumentStatus& st) { st.doseRate = 0.5; });
  RefreshStatusView(*app);
  EXPECT_EQ(app->alarm.alarmActive.load(), 0);
  EXPECT_EQ(fake::W().alarmsPlayed, 3);
}

// Every mode the instrument can report, and the out-of-range ones beside
// them: above 4 is shown as Dose and stored back as Dose, below 0 selects
// nothing and leaves the unit and the threshold as they were.
struct ModeCase {
  // Also becomes the test's name suffix, so it must be unique and hold only characters GoogleTest
  // accepts there.
  const char* name;
  int32_t mode;
  int32_t stored; // the mode in the shared record afterwards
  // -1 when nothing is selected.
  int selection; // of the mode list
  bool doseButtons; // clear-dose shown, background and reset hidden
  const char* unit; // UTF-8; nullptr: the unit shown before stays
  // Must not be null, unlike unit and threshold: it is compared without a check.
  const char* sup;
  const char* threshold; // nullptr: the threshold field is not written
};

// Five and MinusOne sit just outside the valid range, and the INT32 limits are the extremes on
// either side.
const ModeCase kModeCases[] = {
    {"Scan", ModeCode(Mode::Scan), ModeCode(Mode::Scan), 0, false, "1/сек", " ", "1.25"},
    {"Gamma", ModeCode(Mode::Gamma), ModeCode(Mode::Gamma), 1, false, "мкЗв/ч", " ", "2.50"},
    {"Dose", ModeCode(Mode::Dose), ModeCode(Mode::Dose), 2, true, "мкЗв", " ", "12.50"},
    {"Alpha", ModeCode(Mode::Alpha), ModeCode(Mode::Alpha), 3, false, "1/мин•см", "2", "250.00"},
    {"Beta", ModeCode(Mode::Beta), ModeCode(Mode::Beta), 4, false, "1/мин•см", "2", "3.75"},
    {"Five", 5, ModeCode(Mode::Dose), 2, true, "мкЗв", " ", "12.50"},
    {"Seven", 7, ModeCode(Mode::Dose), 2, true, "мкЗв", " ", "12.50"},
    {"Largest", INT32_MAX, ModeCode(Mode::Dose), 2, true, "мкЗв", " ", "12.50"},
    {"MinusOne", -1, -1, -1, false, nullptr, " ", nullptr},
    {"Smallest", INT32_MIN, INT32_MIN, -1, false, nullptr, " ", nullptr},
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the case in its
// messages.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name << " (mode " << c.mode << ")"; }

class RefreshMode : public Refresh, public ::testing::WithParamInterface<ModeCase> {};

// For Seven, the view goes from Gamma to 7: the record becomes Dose, index 2 is selected,
// clear-dose replaces background and reset, and the threshold reads 12.50. For MinusOne the record
// keeps -1 and nothing is selected.
TEST_P(RefreshMode, ShowsTheModeAndStoresOnlyTheCorrection) {
  const ModeCase& c = GetParam();
  // Start from another mode, so every block of the change is written.
  const int32_t before =
      c.mode == ModeCode(Mode::Gamma) ? ModeCode(Mode::Scan) : ModeCode(Mode::Gamma);
  // Each mode gets a different threshold, so showing another mode's value would fail the text
  // check.
  Set([&](InstrumentStatus& st) {
    st.mode = before;
    st.scanThreshold = 1.25;
    st.gammaThreshold = 2.5;
    st.doseThreshold = 12.5;
    st.alphaThreshold = 250;
    st.betaThreshold = 3.75;
  });
  FirstRefresh();
  // Taken before the change, for the rows whose null unit means that the earlier one stays.
  const std::string unitBefore = C(kIdUnit).text;
  const int thresholdWrites = C(kIdThreshold).textWrites;

  Set([&](InstrumentStatus& st) { st.mode = c.mode; });
  RefreshStatusView(*app);
  EXPECT_EQ(Status().mode, c.stored);
  EXPECT_EQ(C(kIdModeList).selection, c.selection);
  EXPECT_EQ(C(kIdClearDose).visible, c.doseButtons);
  EXPECT_EQ(C(kIdBackground).visible, !c.doseButtons);
  EXPECT_EQ(C(kIdReset).visible, !c.doseButtons);
  EXPECT_EQ(C(kIdUnit).text, c.unit ? Cp(c.unit) : unitBefore);
  EXPECT_EQ(C(kIdUnitSup).text, c.sup);
  // Without an expected text the write count is compared, which would also catch a rewrite of the
  // same value.
  if (c.threshold)
    EXPECT_EQ(C(kIdThreshold).text, c.threshold);
  else
    EXPECT_EQ(C(kIdThreshold).textWrites, thresholdWrites);

  // The next refresh of the same block changes nothing more.
  const int writes = WritesExceptTime();
  // No new status is set, so this pass reads the record as the last one left it: after Seven it
  // finds Dose, not 7.
  RefreshStatusView(*app);
  EXPECT_EQ(Status().mode, c.stored);
  EXPECT_EQ(WritesExceptTime(), writes);
}

INSTANTIATE_TEST_SUITE_P(AllModes, RefreshMode, ::testing::ValuesIn(kModeCases),
                         [](const ::testing::TestParamInfo<ModeCase>& i) {
                           // Names each case by its row instead of its index, so a failure points
                           // to the mode.
                           return std::string(i.param.name);
                         });

} // namespace
