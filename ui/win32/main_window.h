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

namespace win {
// Text conversions for the wide calls.
std::wstring FromCodePage(std::string_view text, UINT codePage);
std::string ToCodePage(const std::wstring& text, UINT codePage);
inline std::wstring FromCp1251(std::string_view text) { return FromCodePage(text, 1251); }
inline std::wstring FromUtf8(std::string_view text) { return FromCodePage(text, CP_UTF8); }
} // namespace win
