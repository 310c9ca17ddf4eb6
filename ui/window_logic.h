// The dialog procedure's decisions, platform-free: the Windows side forwards
// messages here and does only what needs Windows itself.
#pragma once
#include "ui/app.h"
#include "ui/window.h"

// WM_INITDIALOG after hDlg is stored; the result is what the procedure returns.
bool OnInitDialog(AppContext& ctx);
// WM_COMMAND; false for ids nobody handles (so Escape does nothing).
bool OnCommand(AppContext& ctx, int id, int code);
void OnTimer(AppContext& ctx);
void OnClose(AppContext& ctx);
void OnShowWindow();
void OnUiEvent(AppContext& ctx, wnd::UiEvent ev);
void FocusExitButton();
// Installs the lifecycle hooks that tie the link to the window.
void WireLifecycle(AppContext& ctx);

// Notification codes and control ids used by the handlers.
inline constexpr int kBnClicked = 0, kCbnSelChange = 1, kEnSetFocus = 0x100, kEnKillFocus = 0x200,
                     kEnChange = 0x300;
