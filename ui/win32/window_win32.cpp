// The main dialog's controls on Windows. Texts arrive as windows-1251 bytes
// and go out through the wide calls, so they show right whatever the
// system's own code page is.
#include <windows.h>
#include <commdlg.h>
#include <mmsystem.h>
#include <shellapi.h>

#include <vector>

#include "platform/fault.h"
#include "platform/win32/wide.h"
#include "resources/resource.h"
#include "ui/controls.h"
#include "ui/win32/main_window.h"
#include "ui/window.h"

HWND hDlg = nullptr;
HINSTANCE hAppInstance = nullptr;

namespace {

HWND Item(int id) { return GetDlgItem(hDlg, id); }

// The threshold field's previous window procedure, kept for the filter.
WNDPROC g_thresholdOldProc = nullptr;

// Lets through digits, backspace and "."; every other typed character is
// dropped, so neither letters nor a minus sign reach the field.
LRESULT CALLBACK NumericEditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CHAR) {
    WPARAM c = wParam;
    bool pass = (c >= L'0' && c <= L'9') || c == 8 || c == L'.';
    if (!pass) return 0;
  }
  return CallWindowProcW(g_thresholdOldProc, hwnd, msg, wParam, lParam);
}

} // namespace

namespace wnd {

namespace fault = plat::fault;

void SetItemText(int id, std::string_view cp1251) {
  SetDlgItemTextW(hDlg, id, win::FromCp1251(cp1251).c_str());
}

void SetItemTextUtf8(int id, std::string_view utf8) {
  SetDlgItemTextW(hDlg, id, win::FromUtf8(utf8).c_str());
}

std::string GetItemText(int id, int maxChars) {
  if (maxChars <= 0) return std::string();
  HWND h = Item(id);
  if (!h) return std::string();
  int len = GetWindowTextLengthW(h);
  std::vector<wchar_t> buf(static_cast<std::size_t>(len) + 1, L'\0');
  GetWindowTextW(h, buf.data(), len + 1);
  std::wstring text(buf.data());
  // Only the first line counts, as an edit control's first line.
  std::size_t eol = text.find_first_of(L"\r\n");
  if (eol != std::wstring::npos) text.resize(eol);
  if (text.size() > static_cast<std::size_t>(maxChars))
    text.resize(static_cast<std::size_t>(maxChars));
  return win::ToCodePage(text, 1251);
}

void SetCaption(std::string_view cp1251) { SetWindowTextW(hDlg, win::FromCp1251(cp1251).c_str()); }

void ComboReset(int id) { SendMessageW(Item(id), CB_RESETCONTENT, 0, 0); }

void ComboAdd(int id, std::string_view cp1251) {
  std::wstring w = win::FromCp1251(cp1251);
  SendMessageW(Item(id), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(w.c_str()));
}

void ComboSetSel(int id, int index) {
  SendMessageW(Item(id), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int ComboGetSel(int id) {
  LRESULT r = SendMessageW(Item(id), CB_GETCURSEL, 0, 0);
  return r == CB_ERR ? -1 : static_cast<int>(r);
}

void SetCheck(int id, bool checked) {
  CheckDlgButton(hDlg, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

bool GetCheck(int id) { return IsDlgButtonChecked(hDlg, id) == BST_CHECKED; }

void ShowItem(int id, bool visible) { ShowWindow(Item(id), visible ? SW_SHOW : SW_HIDE); }

void EnableItem(int id, bool enabled) { EnableWindow(Item(id), enabled ? TRUE : FALSE); }

void FocusItem(int id) { SetFocus(Item(id)); }

namespace {
int ShowBox(const std::wstring& text, const std::wstring* caption, BoxKind kind) {
  if (fault::Fails(fault::Call::MessageBox)) return 0;
  UINT flags = MB_OK;
  switch (kind) {
    case BoxKind::InfoOk: flags = MB_OK | MB_ICONINFORMATION; break;
    case BoxKind::InfoYesNo: flags = MB_YESNO | MB_ICONINFORMATION; break;
    case BoxKind::PlainOk: flags = MB_OK; break;
    case BoxKind::WarningOk: flags = MB_OK | MB_ICONWARNING; break;
  }
  return MessageBoxW(hDlg, text.c_str(), caption ? caption->c_str() : nullptr, flags);
}
} // namespace

int ShowMessage(std::string_view textCp1251, std::string_view captionCp1251, BoxKind kind) {
  const std::wstring caption = win::FromCp1251(captionCp1251);
  return ShowBox(win::FromCp1251(textCp1251), captionCp1251.empty() ? nullptr : &caption, kind);
}

int ShowMessageUtf8(std::string_view textUtf8, std::string_view captionUtf8, BoxKind kind) {
  const std::wstring caption = win::FromUtf8(captionUtf8);
  return ShowBox(win::FromUtf8(textUtf8), captionUtf8.empty() ? nullptr : &caption, kind);
}

// The pixel sizes and positions set by code are those of 2 pixels per dialog
// unit, which the template's font gives on Windows. Where the font maps the
// units differently (Wine's "System" font is 2 x 1.875), they are scaled by
// the dialog's own mapping, so the field stays on its row and the short
// window still ends at the separator; at 2 pixels per unit nothing changes.
static int Scale(int px, bool vertical) {
  RECT r = {0, 0, 1000, 1000};
  if (!MapDialogRect(hDlg, &r)) return px;
  const LONG mapped = vertical ? r.bottom : r.right;
  return mapped > 0 ? MulDiv(px, mapped, 2000) : px;
}
static int ScaleX(int px) { return Scale(px, false); }
static int ScaleY(int px) { return Scale(px, true); }

void SetWindowTall(bool tall) {
  SetWindowPos(hDlg, nullptr, 0, 0, ScaleX(705), ScaleY(tall ? 635 : 370),
               SWP_NOMOVE | SWP_NOOWNERZORDER);
}

void CloseMainWindow() { EndDialog(hDlg, 0); }

void StartPollTimer() { SetTimer(hDlg, 1, 700, nullptr); }

void StopPollTimer() { KillTimer(hDlg, 1); }

void PlayAlarmSound() {
  // Synchronous: returns when the clip has played.
  PlaySoundW(MAKEINTRESOURCEW(IDR_ALARM_SOUND), GetModuleHandleW(nullptr), SND_RESOURCE);
}

void CreateThresholdField() {
  HWND field = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_RIGHT,
                               ScaleX(480), ScaleY(213), ScaleX(100), ScaleY(20), hDlg,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdThreshold)),
                               hAppInstance, nullptr);
  if (!field) return;
  // Same font as the template's controls.
  SendMessageW(field, WM_SETFONT, SendMessageW(hDlg, WM_GETFONT, 0, 0), FALSE);
  g_thresholdOldProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(field, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&NumericEditProc)));
}

bool ChooseDiaryFile(std::string& utf8PathOut) {
  if (fault::Fails(fault::Call::FileDialog)) return false;
  wchar_t file[260] = {0};
  OPENFILENAMEW ofn;
  ZeroMemory(&ofn, sizeof(ofn));
  ofn.lStructSize = sizeof(OPENFILENAMEW);
  ofn.hwndOwner = hDlg;
  ofn.lpstrFilter = L"html\0*.html\0\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 260;
  ofn.Flags = OFN_CREATEPROMPT | OFN_OVERWRITEPROMPT;
  // A name typed without an extension becomes an .html file.
  ofn.lpstrDefExt = L"html";
  if (!GetOpenFileNameW(&ofn)) return false;
  std::wstring path(file);
  // An open dialog hands back a new name without the default extension when
  // neither form exists yet (Wine does so); a new diary is always .html.
  std::size_t base = path.find_last_of(L"\\/");
  base = base == std::wstring::npos ? 0 : base + 1;
  if (path.find(L'.', base) == std::wstring::npos &&
      GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES && path.size() + 5 < 260) {
    path += L".html";
  }
  utf8PathOut = win::ToCodePage(path, CP_UTF8);
  return !utf8PathOut.empty();
}

void OpenInViewer(const std::string& utf8Path) {
  if (fault::Fails(fault::Call::ShellOpen)) return;
  std::wstring path = win::FromUtf8(utf8Path);
  ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOW);
}

void PostUiEvent(UiEvent ev) { PostMessageW(hDlg, WM_APP + static_cast<int>(ev), 0, 0); }

void* PanelNativeHandle() { return Item(kIdPanel); }

PanelSize PanelClientSize() {
  PanelSize s;
  RECT rc;
  if (GetClientRect(Item(kIdPanel), &rc)) {
    s.width = rc.right - rc.left;
    s.height = rc.bottom - rc.top;
  }
  return s;
}

} // namespace wnd
