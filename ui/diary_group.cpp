#include "ui/diary_group.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "diary/store.h"
#include "platform/strformat.h"
#include "text/texts.h"
#include "ui/controls.h"
#include "ui/window_logic.h"

namespace {

int Language(AppContext& ctx) { return ctx.link.status.Snapshot().language; }

// Composed in UTF-8 and shown in UTF-16: a file's name may hold letters
// windows-1251 has not.
void ShowProblem(AppContext& ctx, fixedtext::DiaryMsg m, const std::string& utf8Path) {
  const int language = Language(ctx);
  wnd::ShowMessageUtf8(fixedtext::DiaryProblem(m, language, utf8Path),
                       UiTextUtf8(kTxtLocalDiary, language), wnd::BoxKind::WarningOk);
}

void ShowCount(int32_t n) {
  wnd::SetItemText(kIdRecordCount, StrFormat("%d", static_cast<int>(n)));
}

void ClearDiaryFields() {
  wnd::SetItemText(kIdDiaryPath, "");
  wnd::SetItemText(kIdRecordCount, "");
}

// The buttons that act on a chosen diary.
void EnableDiaryButtons(bool on) {
  wnd::EnableItem(kIdDiaryClear, on);
  wnd::EnableItem(kIdDiaryWrite, on);
  wnd::EnableItem(kIdDiaryOpen, on);
}

// UI thread: the count after an append, and the message when it failed.
void AfterUiAppend(AppContext& ctx, const Appended& a) {
  if (!a.attempted) return;
  ShowCount(a.count);
  if (NoteAppend(ctx.diary, a.written))
    ShowProblem(ctx, fixedtext::DiaryMsg::WriteFailed, CurrentPath(ctx.diary));
}

// Like GetDlgItemInt for an unsigned number without a success flag.
uint32_t FieldNumber(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  uint64_t v = 0;
  bool digits = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    if (v > 0xFFFFFFFFull) return 0;
    digits = true;
  }
  return digits ? static_cast<uint32_t>(v) : 0;
}

uint32_t PeriodField() { return FieldNumber(wnd::GetItemText(kIdPeriod, 256)); }

fixedtext::DiaryMsg MessageFor(DiaryChoice c) {
  switch (c) {
    case DiaryChoice::CannotOpen: return fixedtext::DiaryMsg::CannotOpen;
    case DiaryChoice::CannotRead: return fixedtext::DiaryMsg::CannotRead;
    case DiaryChoice::NotADiary: return fixedtext::DiaryMsg::NotADiary;
    case DiaryChoice::LeftUnfinished: return fixedtext::DiaryMsg::LeftUnfinished;
    case DiaryChoice::LeftDamaged: return fixedtext::DiaryMsg::LeftDamaged;
    default: return fixedtext::DiaryMsg::CannotPrepare;
  }
}

} // namespace

void ChooseDiary(AppContext& ctx) {
  std::string path;
  if (!wnd::ChooseDiaryFile(path)) return; // cancelled: everything stays as it was
  int32_t count = 0;
  const DiaryChoice result = OpenDiary(ctx.diary, path, Language(ctx), ctx.deviceTitle, &count);
  if (result != DiaryChoice::Ok) {
    ClearDiaryFields();
    ShowProblem(ctx, MessageFor(result), path);
    return;
  }
  EnableDiaryButtons(true);
  ShowCount(count);
  wnd::SetItemTextUtf8(kIdDiaryPath, path);
}

void RecordNow(AppContext& ctx) { AfterUiAppend(ctx, AppendNow(ctx.diary)); }

void ClearDiary(AppContext& ctx) {
  DiaryState& d = ctx.diary;
  if (!DiaryOpen(d)) return;
  const int answer = wnd::ShowMessage(fixedtext::ClearLocalDiaryQuestion(),
                                      fixedtext::ConfirmCaption(0), wnd::BoxKind::InfoYesNo);
  if (answer != wnd::kAnswerYes) return;
  std::string path;
  const ClearOutcome outcome = ClearDiaryFile(d, Language(ctx), &path);
  switch (outcome) {
    case ClearOutcome::Done: ShowCount(0); break;
    case ClearOutcome::Unchanged:
      ShowProblem(ctx, fixedtext::DiaryMsg::ClearUnchanged, path);
      break;
    case ClearOutcome::Emptied:
    case ClearOutcome::EmptiedUnfinished:
    case ClearOutcome::EmptiedDamaged: {
      ClearDiaryFields();
      ShowProblem(ctx,
                  outcome == ClearOutcome::Emptied ? fixedtext::DiaryMsg::ClearEmptied
                  : outcome == ClearOutcome::EmptiedUnfinished
                      ? fixedtext::DiaryMsg::ClearUnfinished
                      : fixedtext::DiaryMsg::ClearDamaged,
                  path);
      break;
    }
    case ClearOutcome::Closed: break;
  }
}

void OpenDiaryInViewer(AppContext& ctx) {
  int32_t count = 0;
  if (OpenCount(ctx.diary, &count))
    wnd::OpenInViewer(CurrentPath(ctx.diary));
  else
    wnd::ShowMessage(fixedtext::NoDiaryChosen(), "", wnd::BoxKind::PlainOk);
}

void RecordOnCrossing(AppContext& ctx) {
  DiaryState& d = ctx.diary;
  if (!ctx.alarm.alarmChanged || !d.crossingRecordOn || !DiaryOpen(d)) return;
  const Appended a = AppendNow(d);
  // A crossing that did not reach the file stays pending and is written by a
  // later refresh once writing works again.
  if (a.attempted && a.written) ctx.alarm.alarmChanged = 0;
  AfterUiAppend(ctx, a);
}

void CloseDiary(AppContext& ctx) { CloseDiaryFile(ctx.diary); }

void StartAutoRecordWorker(AppContext& ctx) {
  // Without its thread the program goes on; only the periodic records are lost.
  if (!StartDiaryWorker(ctx.diary)) ShowProblem(ctx, fixedtext::DiaryMsg::NoPeriodicRecords, "");
}

void StopAutoRecordWorker(AppContext& ctx) { StopDiaryWorker(ctx.diary); }

bool HandleDiaryCommand(AppContext& ctx, int id, int code) {
  DiaryState& d = ctx.diary;
  switch (id) {
    case kIdDiaryChoose: ChooseDiary(ctx); return true;
    case kIdDiaryWrite: RecordNow(ctx); return true;
    case kIdDiaryClear: ClearDiary(ctx); return true;
    case kIdDiaryOpen: OpenDiaryInViewer(ctx); return true;
    case kIdAutoRecord: {
      const bool on = wnd::GetCheck(kIdAutoRecord);
      if (on) d.period = PeriodField(); // the field as it stands when records start
      d.autoRecordOn = on ? 1 : 0;
      WakeDiaryWorker(d); // the first record follows the tick at once
      wnd::EnableItem(kIdPeriod, on);
      return true;
    }
    case kIdPeriod:
      if (code == kEnKillFocus) {
        const uint32_t n = PeriodField();
        d.period = n;
        d.secondsLeft = n; // 0 cuts the current wait short
        WakeDiaryWorker(d);
      } else if (code == kEnChange) {
        d.period = PeriodField();
        WakeDiaryWorker(d);
      }
      return true;
    case kIdCrossing: d.crossingRecordOn = wnd::GetCheck(kIdCrossing) ? 1 : 0; return true;
    default: return false;
  }
}

void OnDiaryUiEvent(AppContext& ctx, wnd::UiEvent ev) {
  if (ev == wnd::UiEvent::DiaryCountChanged) {
    int32_t count = 0;
    // A late event for a diary that has since been closed or refused shows nothing.
    if (OpenCount(ctx.diary, &count)) ShowCount(count);
  } else if (ev == wnd::UiEvent::DiaryWriteFailed) {
    ShowProblem(ctx, fixedtext::DiaryMsg::WriteFailed, CurrentPath(ctx.diary));
  }
}

void PrepareDiaryControls(AppContext& ctx) {
  DiaryState& d = ctx.diary;
  d.period = 60;
  d.autoRecordOn = 0;
  d.crossingRecordOn = 0;
  wnd::SetItemText(kIdPeriod, "60");
  wnd::EnableItem(kIdPeriod, false);
  wnd::SetCheck(kIdAutoRecord, false);
  wnd::SetCheck(kIdCrossing, false);
  EnableDiaryButtons(false);
  ClearDiaryFields();
}
