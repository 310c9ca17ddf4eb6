// The window's local-diary group: its buttons, fields and messages over the
// diary store (diary/store.h).
#pragma once
#include "ui/app.h"
#include "ui/window.h"

void ChooseDiary(AppContext& ctx);
void RecordNow(AppContext& ctx);
void ClearDiary(AppContext& ctx);
void OpenDiaryInViewer(AppContext& ctx);
void RecordOnCrossing(AppContext& ctx);
void CloseDiary(AppContext& ctx);

void StartAutoRecordWorker(AppContext& ctx);
void StopAutoRecordWorker(AppContext& ctx); // sets the stop flag and joins

// WM_COMMAND of the diary group; false for ids that are not the group's.
bool HandleDiaryCommand(AppContext& ctx, int id, int code);
// Events the worker handed to the UI thread.
void OnDiaryUiEvent(AppContext& ctx, wnd::UiEvent ev);
// Set-up state of the group (40001 "60" disabled, buttons disabled ...).
void PrepareDiaryControls(AppContext& ctx);
