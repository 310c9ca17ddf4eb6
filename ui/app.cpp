/*
 * Builds the shared context and wires the diary hooks to status, alarm and window events.
 */
#include "ui/app.h"

#include "ui/window.h"

AppContext::AppContext() {
  // The hooks keep this, so the context must not move.
  diary.hooks.status = [this] { return link.status.Snapshot(); };
  diary.hooks.alarmActive = [this] { return alarm.alarmActive.load(); };
  diary.hooks.notify = [](DiaryEvent ev) {
    wnd::PostUiEvent(ev == DiaryEvent::CountChanged ? wnd::UiEvent::DiaryCountChanged
                                                    : wnd::UiEvent::DiaryWriteFailed);
  };
}

AppContext& TheApp() {
  static AppContext app;
  return app;
}
