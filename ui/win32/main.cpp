// Program entry and the main dialog's procedure. Every decision is made by
// the platform-free handlers of ui/window_logic.h; this file only forwards
// the dialog's messages to them.
#include <windows.h>

#include "resources/resource.h"
#include "ui/app.h"
#include "ui/win32/main_window.h"
#include "ui/window_logic.h"

INT_PTR CALLBACK MainDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
  AppContext& app = TheApp();
  switch (msg) {
    case WM_INITDIALOG:
      // first, so that everything the set-up calls can address the dialog
      hDlg = hwnd;
      return OnInitDialog(app) ? TRUE : FALSE;
    case WM_SHOWWINDOW: OnShowWindow(); return TRUE;
    case WM_COMMAND:
      // IDCANCEL (Escape) falls through to FALSE here: nothing happens.
      return OnCommand(app, LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
    case WM_TIMER: OnTimer(app); return TRUE;
    case WM_CLOSE: OnClose(app); return TRUE;
    case WM_PAINT:
      // The dialog paints itself; the reading panel repaints from its image
      // in its own WM_PAINT (see PaintReadingPanel).
      return FALSE;
    default:
      if (msg > WM_APP && msg < WM_APP + 0x100) {
        OnUiEvent(app, static_cast<wnd::UiEvent>(msg - WM_APP));
        return TRUE;
      }
      return FALSE;
  }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  hAppInstance = instance;
  WireLifecycle(TheApp());
  INT_PTR result =
      DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, MainDialogProc, 0);
  return result == -1 ? 1 : static_cast<int>(result);
}
