// Copies the instrument's status into the window, writing a control only when
// the value behind it changed since it was last written.
#include "ui/refresh.h"

#include "display/panel_surface.h"
#include "link/commands.h"
#include "link/mode.h"
#include "platform/strformat.h"
#include "ui/window.h"
#include "ui/controls.h"
#include "ui/diary_group.h"
#include "text/texts.h"
#include "text/title.h"

namespace {

// Returns a reference so that ThresholdField can compare with the mode's own shadow and then store
// through it.
double& ThresholdShadow(ViewState& v, Mode mode) {
  switch (mode) {
    case Mode::Scan: return v.shadowScanThreshold;
    case Mode::Gamma: return v.shadowGammaThreshold;
    case Mode::Dose: return v.shadowDoseThreshold;
    case Mode::Alpha: return v.shadowAlphaThreshold;
    case Mode::Beta: return v.shadowBetaThreshold;
  }
  return v.shadowDoseThreshold; // not reached: every mode has its shadow
}

// Written as a negated equality because NaN equals nothing: a NaN threshold counts as changed on
// each pass and is written again.
bool Differs(double value, double shadow) { return !(value == shadow); } // NaN: changed

// Seeds are the value plus one; the integer step wraps instead of overflowing.
int32_t PlusOne(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) + 1u); }

// Pairs a control's id with the index of its text for GetUiText.
struct LabelEntry {
  int id, entry;
};
constexpr LabelEntry kLabelsBeforeRadios[] = {
    {kIdClockGroup, kTxtTime},          {kIdSync, kTxtSyncWithPc},
    {kIdMeasureGroup, kTxtMeasure},     {kIdClearDose, kTxtClearDose},
    {kIdBackground, kTxtSubBackground}, {kIdThresholdLabel, kTxtThreshold},
    {kIdDiaryGroup, kTxtLocalDiary},    {kIdAutoRecord, kTxtRecordPeriod},
    {kIdDiaryClear, kTxtClear},         {kIdDiaryWrite, kTxtWrite},
    {kIdDiaryChoose, kTxtChoose},       {kIdDiaryOpen, kTxtOpen},
    {kIdRecordsLabel, kTxtRecords},     {kIdPathLabel, kTxtPath},
    {kIdDeviceGroup, kTxtDeviceDiary},  {kIdDevicePeriodLabel, kTxtRecordPeriod},
    {kIdDeviceCountLabel, kTxtRecords}, {kIdDeviceClear, kTxtClear},
    {kIdDeviceWrite, kTxtWrite},        {kIdLanguageGroup, kTxtLanguage},
};
constexpr LabelEntry kLabelsAfterRadios[] = {
    {kIdExit, kTxtExit},         {kIdReset, kTxtReset},    {kIdMeasureTimeLabel, kTxtMeasureTime},
    {kIdDiaryToggle, kTxtDiary}, {kIdPeriodUnit, kTxtSec}, {kIdCrossing, kTxtCrossingRecord},
};

// Relabels the window when the language differs from its shadow. It takes st by reference so that
// the blocks after it in the same pass read the corrected language.
void LanguageBlock(AppContext& ctx, InstrumentStatus& st) {
  ViewState& v = ctx.view;
  v.shadowLanguage = st.language;
  if (st.language > 1) {
    st.language = 1;
    // Tests the record again instead of storing the snapshot's result, since the record may have
    // changed after the snapshot was taken.
    ctx.link.status.Update([](InstrumentStatus& rec) {
      if (rec.language > 1) rec.language = 1;
    });
  }
  const int lang = st.language;
  // The lists are emptied and refilled below, so their selections have to be set again; the flag
  // makes DeviceDiary and ModeBlock do that later in this pass.
  v.forceRedraw = 1;

  // Kept in the context as well as shown, because ChooseDiary hands it to OpenDiary.
  ctx.deviceTitle = BuildDeviceTitle(IdentityOf(st));
  wnd::SetCaption(ctx.deviceTitle);

  for (const auto& l : kLabelsBeforeRadios) wnd::SetItemText(l.id, GetUiText(l.entry, lang));
  // These two names take no language argument, so each reads the same whichever language is
  // chosen.
  wnd::SetItemText(kIdRussian, fixedtext::Russian());
  wnd::SetItemText(kIdEnglish, fixedtext::English());
  for (const auto& l : kLabelsAfterRadios) wnd::SetItemText(l.id, GetUiText(l.entry, lang));

  // Item n of the list is mode n; the detection block has no alpha or beta.
  wnd::ComboReset(kIdModeList);
  for (int i = 0; i < ModesOffered(st.deviceType); ++i)
    wnd::ComboAdd(kIdModeList, GetUiText(kModes[i].title, lang));

  wnd::ComboReset(kIdDevicePeriod);
  for (UiText entry : kDevicePeriodTexts) wnd::ComboAdd(kIdDevicePeriod, GetUiText(entry, lang));

  if (st.deviceType == kDetectionBlockType) {
    // Walks the ids as numbers, so the device group's controls must keep consecutive ids from
    // kIdDeviceGroup to kIdDeviceWrite.
    for (int id = kIdDeviceGroup; id <= kIdDeviceWrite; ++id) wnd::EnableItem(id, false);
  }

  wnd::SetCheck(kIdEnglish, lang != 0);
  wnd::SetCheck(kIdRussian, lang == 0);
  ShowModeUnits(st.mode, lang);
}

// Compares each field separately, so a new minute rewrites the minute alone. Values are padded to
// two digits: 7 is shown as 07.
void ClockFields(ViewState& v, const InstrumentStatus& st) {
  struct Pair {
    int32_t value;
    int32_t* shadow;
    int id;
  };
  const Pair pairs[] = {
      {st.clockHour, &v.shadowClockHour, kIdHour},
      {st.clockMinute, &v.shadowClockMinute, kIdMinute},
      {st.clockDay, &v.shadowClockDay, kIdDay},
      {st.clockMonth, &v.shadowClockMonth, kIdMonth},
      {st.clockYear, &v.shadowClockYear, kIdYear},
  };
  for (const Pair& p : pairs) {
    if (p.value != *p.shadow) {
      *p.shadow = p.value;
      wnd::SetItemText(p.id, StrFormat("%02d", p.value));
    }
  }
}

void DeviceDiary(AppContext& ctx, InstrumentStatus& st) {
  ViewState& v = ctx.view;
  if (st.deviceDiaryPeriod != v.shadowDeviceDiaryPeriod || v.forceRedraw) {
    // The shadow holds only corrected values once this has run, so an out-of-range period always
    // differs from it and reaches this check. An index equal to kDevicePeriodCount is already past
    // the list and becomes 0.
    if (st.deviceDiaryPeriod < 0 || st.deviceDiaryPeriod >= kDevicePeriodCount) {
      st.deviceDiaryPeriod = 0;
      ctx.link.status.Update([](InstrumentStatus& rec) {
        if (rec.deviceDiaryPeriod < 0 || rec.deviceDiaryPeriod >= kDevicePeriodCount)
          rec.deviceDiaryPeriod = 0;
      });
    }
    v.shadowDeviceDiaryPeriod = st.deviceDiaryPeriod;
    wnd::ComboSetSel(kIdDevicePeriod, st.deviceDiaryPeriod);
  }
  if (st.deviceDiaryCount != v.shadowDeviceDiaryCount || v.forceRedraw) {
    v.shadowDeviceDiaryCount = st.deviceDiaryCount;
    wnd::SetItemText(kIdDeviceCount, StrFormat("%d", st.deviceDiaryCount));
  }
}

// Runs on a new mode or a forced pass. It must come before ThresholdField: it ends a threshold
// edit, and the flag it raises makes the new mode's threshold appear even if that mode's shadow
// already matches.
void ModeBlock(AppContext& ctx, const InstrumentStatus& st) {
  ViewState& v = ctx.view;
  if (st.mode == v.shadowMode && !v.forceRedraw) return;
  v.shadowMode = st.mode;
  v.backgroundShown = 0;
  v.thresholdEditing = 0;
  v.forceRedraw = 1;
  // A negative mode selects nothing rather than a wrapped index.
  wnd::ComboSetSel(kIdModeList, st.mode >= 0 ? st.mode : -1);
  const bool dose = IsMode(st.mode, Mode::Dose);
  wnd::ShowItem(kIdBackground, !dose);
  wnd::ShowItem(kIdReset, !dose);
  wnd::ShowItem(kIdClearDose, dose);
  ShowModeUnits(st.mode, st.language);
}

// Leaves the field alone while the user is editing it, and also for a mode that FindMode does not
// know.
void ThresholdField(ViewState& v, const InstrumentStatus& st) {
  if (v.thresholdEditing) return;
  const ModeInfo* mode = FindMode(st.mode);
  if (!mode) return;
  const double value = st.*mode->threshold;
  double* const shadow = &ThresholdShadow(v, mode->mode);
  if (Differs(value, *shadow) || v.forceRedraw) {
    *shadow = value;
    // Passes the change on to RedrawReadingPanel, which runs next and hands the flag to the frame
    // evaluation.
    v.forceRedraw = 1;
    wnd::SetItemText(kIdThreshold, StrFormat("%0.02f", value));
  }
}

} // namespace

// Makes the shadows differ from the current values so that the first refresh writes the controls.
// With the default zeros, a language of 0 would match its shadow, LanguageBlock would not run and
// the labels would stay unset. Call it before the first RefreshStatusView.
void SeedViewShadows(AppContext& ctx) {
  const InstrumentStatus st = ctx.link.status.Snapshot();
  ViewState& v = ctx.view;
  v.clockEditing = 0;
  v.thresholdEditing = 0;
  v.backgroundShown = 0;
  v.forceRedraw = 0;

  v.shadowLanguage = PlusOne(st.language);
  v.shadowClockHour = PlusOne(st.clockHour);
  v.shadowClockMinute = PlusOne(st.clockMinute);
  v.shadowClockDay = PlusOne(st.clockDay);
  v.shadowClockMonth = PlusOne(st.clockMonth);
  v.shadowClockYear = PlusOne(st.clockYear);
  v.shadowDeviceDiaryPeriod = PlusOne(st.deviceDiaryPeriod);
  v.shadowDeviceDiaryCount = PlusOne(st.deviceDiaryCount);
  v.shadowMode = PlusOne(st.mode);
  v.shadowScanThreshold = st.scanThreshold + 1.0;
  v.shadowGammaThreshold = st.gammaThreshold + 1.0;
  v.shadowDoseThreshold = st.doseThreshold + 1.0;
  v.shadowAlphaThreshold = st.alphaThreshold + 1.0;
  v.shadowBetaThreshold = st.betaThreshold + 1.0;

  PanelShadows& p = ctx.panelShadows;
  p.shadowCountRate = st.countRate + 1.0;
  p.shadowDoseRate = st.doseRate + 1.0;
  p.shadowAlphaFlux = st.alphaFlux + 1.0;
  p.shadowBetaFlux = st.betaFlux + 1.0;
  p.shadowStatError = st.statError + 1.0;
  p.shadowMeasureTime = st.measureTime + 1.0;
  p.shadowDose = st.dose + 1.0;
}

void ShowModeUnits(int mode, int language) {
  // An unknown mode leaves the unit as it was and clears the superscript.
  const ModeInfo* m = FindMode(mode);
  if (m) wnd::SetItemText(kIdUnit, GetUiText(m->unitText, language));
  wnd::SetItemText(kIdUnitSup, m && m->perArea ? "2" : " ");
}

// One pass over the window. The order matters: a block may raise forceRedraw, and only the blocks
// after it see that, so language comes first and the panel follows the threshold.
void RefreshStatusView(AppContext& ctx) {
  // Work on a snapshot; the few corrections go back into the shared record.
  InstrumentStatus st = ctx.link.status.Snapshot();
  ViewState& v = ctx.view;

  v.forceRedraw = 0;
  if (DisplayedMode(st.mode) != st.mode) {
    st.mode = DisplayedMode(st.mode);
    // Maps the record's own mode, not the snapshot's, so a mode stored in between is not
    // overwritten with an older one.
    ctx.link.status.Update([](InstrumentStatus& rec) { rec.mode = DisplayedMode(rec.mode); });
  }
  if (st.language != v.shadowLanguage) LanguageBlock(ctx, st);
  // During an edit the shadows stay as they were, so the first pass after it writes whatever
  // changed meanwhile.
  if (!v.clockEditing) ClockFields(v, st);
  DeviceDiary(ctx, st);

  const bool background = st.background != 0; // NaN counts as set
  wnd::SetCheck(kIdBackground, background);
  v.backgroundShown = background ? 1 : 0;

  ModeBlock(ctx, st);
  ThresholdField(v, st);
  RedrawReadingPanel(ctx, st);
  // The sound and the crossing record come after the panel because the frame evaluation is given
  // ctx.alarm, and both act on the state it leaves. The sound is requested on each refresh while
  // the alarm is active.
  if (ctx.alarm.alarmActive.load()) wnd::PlayAlarmSound();
  RecordOnCrossing(ctx);
}

// The geometry is fixed here from the panel's size at set-up; later redraws pass the current size
// beside it.
void SetUpReadingPanel(AppContext& ctx) {
  const wnd::PanelSize size = wnd::PanelClientSize();
  ctx.panel = MakePanelGeometry(size.width, size.height);
  display::PanelCreate(ctx.panel, wnd::PanelNativeHandle());
  ctx.panelReady = true;
}

void RedrawReadingPanel(AppContext& ctx, const InstrumentStatus& st) {
  const wnd::PanelSize client = wnd::PanelClientSize();
  PanelFrame frame =
      RedrawReadingPanelFrame(st, ctx.panel, client.width, client.height, ctx.view.forceRedraw,
                              ctx.view.backgroundShown, ctx.panelShadows, ctx.reading, ctx.alarm);
  // When no frame is drawn, the time text and the panel both keep what they show.
  if (!frame.drawn) return;
  wnd::SetItemText(kIdTime, frame.timeText);
  // Without a surface (never set up, or already released) there is nothing to draw on.
  if (ctx.panelReady) display::PanelDraw(frame.ops, client.width, client.height);
}

// Clearing the flag makes a second call harmless and stops later redraws from drawing on the
// released surface, while the time text is still updated.
void ReleaseReadingPanel(AppContext& ctx) {
  if (!ctx.panelReady) return;
  display::PanelRelease();
  ctx.panelReady = false;
}
