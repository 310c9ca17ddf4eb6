// The main dialog's handles, shared by the Windows side of the program.
#pragma once
#include <windows.h>

#include <string>
#include <string_view>

// The dialog window, stored at the start of WM_INITDIALOG and written only
// then, before any worker thread exists.
extern HWND hDlg;
// The program's instance, stored at entry.
extern HINSTANCE hAppInstance;

INT_PTR CALLBACK MainDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Paint request of the reading panel (control 1010 of dlg): copies the
// off-screen image onto it and draws the fixed line. Called from the panel's
// own WM_PAINT (the panel is subclassed when its image is created).
void PaintReadingPanel(HWND dlg);

// Text conversions for the wide calls (win::FromCp1251 and the like).
#include "platform/win32/codepage.h"
