// The main window's decisions: set-up order, control handlers, timer and close.
// The Windows dialog procedure forwards its messages here.
#include "ui/window_logic.h"

#include "link/commands.h"
#include "platform/strformat.h"
#include "ui/window.h"
#include "ui/controls.h"
#include "ui/diary_group.h"
#include "ui/refresh.h"
#include "text/texts.h"

namespace {

// Sends one command; a failed write means the instrument is gone. Once the
// link has been shut down nothing more goes out (a focused field still gets
// its kill-focus while the window is being destroyed).
void Send(AppContext& ctx, const std::string& text) {
  if (ctx.link.shutDown) return;
  if (SendCommand(ctx.link.link, text.c_str()) != 0) Shutdown(ctx.link, true);
}

// The background commands' result is not looked at: the next poll notices.
void SendIgnoringResult(AppContext& ctx, const std::string& text) {
  if (ctx.link.shutDown) return;
  (void)SendCommand(ctx.link.link, text.c_str());
}

// Sends the list's current entry; a list with nothing selected has no index
// to send (a wrapped "-1" would be an invalid command).
void SendSelection(AppContext& ctx, int listId, std::string (*command)(int)) {
  const int sel = wnd::ComboGetSel(listId);
  if (sel < 0) return;
  Send(ctx, command(sel));
}

int CurrentLanguage(AppContext& ctx) { return ctx.link.status.Snapshot().language; }

void Confirmed(AppContext& ctx, const std::string& question, const char* command) {
  if (ctx.link.shutDown) return;
  const int lang = CurrentLanguage(ctx);
  const int answer =
      wnd::ShowMessage(question, fixedtext::ConfirmCaption(lang), wnd::BoxKind::InfoYesNo);
  if (answer == wnd::kAnswerYes) Send(ctx, command);
}

void ClockEdit(AppContext& ctx, int id, int code) {
  if (code == kEnSetFocus) {
    ctx.view.clockEditing = 1;
    return;
  }
  if (code != kEnKillFocus) return;
  if (!ctx.link.shutDown) {
    // Read like atoi: blanks, a sign, digits; nothing gives 0.
    const int value = FieldToInt(wnd::GetItemText(id, 2).c_str());
    const auto store = [&](InstrumentStatus& st) {
      switch (id) {
        case kIdHour:
          st.clockHour = value;
          st.clockSecond = 0;
          break;
        case kIdMinute:
          st.clockMinute = value;
          st.clockSecond = 0;
          break;
        case kIdDay: st.clockDay = value; break;
        case kIdMonth: st.clockMonth = value; break;
        default: st.clockYear = value; break;
      }
    };
    if (SendClock(ctx.link.link, ctx.link.status, store) != 0) Shutdown(ctx.link, true);
  }
  ctx.view.clockEditing = 0;
}

void ThresholdEdit(AppContext& ctx, int code) {
  if (code == kEnSetFocus) {
    ctx.view.thresholdEditing = 1;
    ctx.view.thresholdTextAtFocus = wnd::GetItemText(kIdThreshold, 31);
    return;
  }
  if (code != kEnKillFocus) return;
  ctx.view.thresholdEditing = 0;
  if (ctx.link.shutDown) return;
  const std::string text = wnd::GetItemText(kIdThreshold, 31);
  const ThresholdSent t = SendThreshold(ctx.link.link, ctx.link.status, text.c_str());
  if (t.sent) {
    wnd::SetItemText(kIdThreshold, StrFormat("%0.2f", static_cast<double>(t.clamped)));
  } else {
    // A mode with no threshold command took nothing: do not leave the typed
    // number standing as if it had been accepted.
    wnd::SetItemText(kIdThreshold, ctx.view.thresholdTextAtFocus);
  }
  if (t.result != 0) Shutdown(ctx.link, true);
}

void ToggleWindowSize(AppContext& ctx) {
  ctx.view.windowExpanded = !ctx.view.windowExpanded;
  wnd::SetWindowTall(ctx.view.windowExpanded);
}

} // namespace

void FocusExitButton() { wnd::FocusItem(kIdExit); }

namespace {

// The scan's outcome decides the message: a drive held by another dosedesk
// program is named, so the user knows which program to close.
void ReportFailure(AppContext& ctx) {
  const std::string& busy = ctx.link.link.inUseRoot;
  if (busy.empty()) {
    wnd::ShowMessage(fixedtext::kNoDeviceText, fixedtext::kErrorCaption, wnd::BoxKind::InfoOk);
    return;
  }
  wnd::ShowMessage(fixedtext::InstrumentInUseBoth(busy), fixedtext::kErrorCaption,
                   wnd::BoxKind::InfoOk);
}

} // namespace

void WireLifecycle(AppContext& ctx) {
  AppContext* app = &ctx;
  ctx.link.hooks.stopPollTimer = [] { wnd::StopPollTimer(); };
  ctx.link.hooks.reportFailure = [app] { ReportFailure(*app); };
  ctx.link.hooks.closeWindow = [] { wnd::CloseMainWindow(); };
  ctx.link.hooks.seedViewShadows = [app] { SeedViewShadows(*app); };
  ctx.link.hooks.refreshStatusView = [app] { RefreshStatusView(*app); };
  ctx.link.hooks.releasePanel = [app] { ReleaseReadingPanel(*app); };
  ctx.link.hooks.stopWorkers = [app] { StopAutoRecordWorker(*app); };
}

bool OnInitDialog(AppContext& ctx) {
  if (!ctx.link.hooks.seedViewShadows) WireLifecycle(ctx);
  ctx.view.windowExpanded = false;
  wnd::SetWindowTall(false);
  PrepareDiaryControls(ctx);
  if (ConnectInstrument(ctx.link) != 0) {
    Shutdown(ctx.link, true);
    return false;
  }
  wnd::CreateThresholdField();
  SetUpReadingPanel(ctx);
  RefreshStatusView(ctx);
  FocusExitButton();
  StartAutoRecordWorker(ctx);
  wnd::StartPollTimer();
  return true;
}

bool OnCommand(AppContext& ctx, int id, int code) {
  switch (id) {
    case kIdModeList:
      if (code == kCbnSelChange) SendSelection(ctx, kIdModeList, ModeCommand);
      return true;
    case kIdReset: SendSelection(ctx, kIdModeList, ModeCommand); return true;
    case kIdBackground:
      if (wnd::GetCheck(kIdBackground)) {
        SendIgnoringResult(ctx, BackgroundOnCommand(ctx.link.status.Snapshot().backgroundSample));
      } else {
        SendIgnoringResult(ctx, kBackgroundOff);
      }
      return true;
    case kIdClearDose:
      Confirmed(ctx, fixedtext::ClearDoseQuestion(CurrentLanguage(ctx)), kClearDose);
      return true;
    case kIdRussian: Send(ctx, LanguageCommand(0)); return true;
    case kIdEnglish: Send(ctx, LanguageCommand(1)); return true;
    case kIdExit: Shutdown(ctx.link, false); return true;
    case kIdDiaryToggle: ToggleWindowSize(ctx); return true;
    case kIdSync:
      if (!ctx.link.shutDown && SyncClockWithPc(ctx.link.link, ctx.link.status) != 0)
        Shutdown(ctx.link, true);
      return true;
    case kIdHour:
    case kIdMinute:
    case kIdDay:
    case kIdMonth:
    case kIdYear: ClockEdit(ctx, id, code); return true;
    case kIdThreshold: ThresholdEdit(ctx, code); return true;
    case kIdEnter: FocusExitButton(); return true;
    case kIdDevicePeriod:
      if (code == kCbnSelChange) SendSelection(ctx, kIdDevicePeriod, DevicePeriodCommand);
      return true;
    case kIdDeviceClear:
      Confirmed(ctx, fixedtext::ClearDeviceDiaryQuestion(CurrentLanguage(ctx)), kClearDeviceDiary);
      return true;
    case kIdDeviceWrite: Send(ctx, kWriteDeviceDiary); return true;
    default: return HandleDiaryCommand(ctx, id, code);
  }
}

void OnTimer(AppContext& ctx) { PollTimerTick(ctx.link); }

void OnClose(AppContext& ctx) {
  CloseDiary(ctx);
  Shutdown(ctx.link, false);
}

void OnShowWindow() { FocusExitButton(); }

void OnUiEvent(AppContext& ctx, wnd::UiEvent ev) { OnDiaryUiEvent(ctx, ev); }
