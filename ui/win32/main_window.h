// The main dialog's handles, shared by the Windows side of the program.
#pragma once
#include <windows.h>

// The dialog window, stored at the start of WM_INITDIALOG and written only
// then, before any worker thread exists.
extern HWND hDlg;
// The program's instance, stored at entry.
extern HINSTANCE hAppInstance;

INT_PTR CALLBACK MainDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
