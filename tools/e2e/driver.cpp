// e2edriver: drives dosedesk's window from another process in the same Wine
// prefix (or on Windows), for the end-to-end tests and the demo screenshots.
// Every sub-command finds the windows afresh, waits with a deadline where it
// waits at all, prints what it saw as UTF-8 and exits 0 on success, 1 when the
// condition was not met in time, 2 on a usage error.
//
// Messages that may start a modal loop in the target (a click that opens a
// message box or the file dialog) are posted, never sent, so the driver can
// not get stuck behind the box it is supposed to answer.
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "../../resources/resource.h"

namespace {

const int kExitId = IDC_EXIT;
const int kPanelId = IDC_PANEL;
const UINT kSendTimeoutMs = 3000;

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), &s[0], n, nullptr, nullptr);
  return s;
}

void Out(const std::string& s) {
  fwrite(s.data(), 1, s.size(), stdout);
  fflush(stdout);
}
void Outln(const std::string& s) { Out(s + "\n"); }
void Err(const std::string& s) {
  std::string t = "e2edriver: " + s + "\n";
  fwrite(t.data(), 1, t.size(), stderr);
  fflush(stderr);
}

// Control texts can hold line breaks; keep one control per output line.
std::string OneLine(const std::wstring& w) {
  std::string s = Utf8(w), r;
  for (char c : s) {
    if (c == '\n')
      r += "\\n";
    else if (c == '\r')
      r += "\\r";
    else if (c == '\t')
      r += "\\t";
    else
      r += c;
  }
  return r;
}

std::wstring ClassOf(HWND h) {
  wchar_t buf[256] = {0};
  GetClassNameW(h, buf, 255);
  return buf;
}

// WM_GETTEXT across processes, with a timeout so a hung target cannot hang us.
std::wstring TextOf(HWND h) {
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &len))
    return std::wstring();
  std::vector<wchar_t> buf(len + 64, 0);
  DWORD_PTR got = 0;
  SendMessageTimeoutW(h, WM_GETTEXT, buf.size(), (LPARAM)buf.data(), SMTO_ABORTIFHUNG,
                      kSendTimeoutMs, &got);
  return std::wstring(buf.data());
}

LRESULT Send(HWND h, UINT msg, WPARAM w, LPARAM l) {
  DWORD_PTR r = 0;
  SendMessageTimeoutW(h, msg, w, l, SMTO_ABORTIFHUNG, kSendTimeoutMs, &r);
  return (LRESULT)r;
}

// The answer as a number, or "?" when the target did not answer in time (a
// busy UI thread must not read as an unchecked box or an empty selection).
std::string SendText(HWND h, UINT msg, WPARAM w, LPARAM l) {
  DWORD_PTR r = 0;
  if (!SendMessageTimeoutW(h, msg, w, l, SMTO_ABORTIFHUNG, kSendTimeoutMs, &r)) return "?";
  return std::to_string((int)(LRESULT)r);
}

bool IsDialog(HWND h) { return ClassOf(h) == L"#32770"; }

struct Windows {
  std::vector<HWND> all;
};
BOOL CALLBACK CollectTop(HWND h, LPARAM lp) {
  reinterpret_cast<Windows*>(lp)->all.push_back(h);
  return TRUE;
}
std::vector<HWND> TopWindows() {
  Windows w;
  EnumWindows(CollectTop, (LPARAM)&w);
  return w.all;
}

// dosedesk's main window: a dialog with the Exit button and the reading panel.
HWND FindMain(bool needVisible = true) {
  for (HWND h : TopWindows()) {
    if (!IsDialog(h)) continue;
    if (needVisible && !IsWindowVisible(h)) continue;
    if (GetDlgItem(h, kExitId) && GetDlgItem(h, kPanelId)) return h;
  }
  return nullptr;
}

// A message box: a visible dialog with the static text 0xFFFF and at least one
// of the standard buttons.
bool IsMessageBox(HWND h) {
  if (!IsDialog(h) || !IsWindowVisible(h)) return false;
  if (GetDlgItem(h, kExitId) && GetDlgItem(h, kPanelId)) return false;
  if (!GetDlgItem(h, 0xFFFF)) return false;
  const int ids[] = {IDOK, IDCANCEL, IDYES, IDNO};
  for (int id : ids)
    if (GetDlgItem(h, id)) return true;
  return false;
}
HWND FindBox() {
  for (HWND h : TopWindows())
    if (IsMessageBox(h)) return h;
  return nullptr;
}

// The common file dialog: a visible dialog with a file-name field (edt1, or
// the combo cmb13 of the explorer-style dialog) and an OK button.
HWND FileNameControl(HWND dlg) {
  HWND c = GetDlgItem(dlg, 0x47c); // cmb13
  if (c) {
    HWND e = FindWindowExW(c, nullptr, L"Edit", nullptr);
    return e ? e : c;
  }
  return GetDlgItem(dlg, 0x480); // edt1
}
HWND FindFileDialog() {
  for (HWND h : TopWindows()) {
    if (!IsDialog(h) || !IsWindowVisible(h)) continue;
    if (GetDlgItem(h, kExitId) && GetDlgItem(h, kPanelId)) continue;
    if (FileNameControl(h) && GetDlgItem(h, IDOK)) return h;
  }
  return nullptr;
}

template <class F>
bool WaitFor(double seconds, F cond) {
  DWORD deadline = GetTickCount() + (DWORD)(seconds * 1000);
  for (;;) {
    if (cond()) return true;
    if ((int)(GetTickCount() - deadline) >= 0) return false;
    Sleep(50);
  }
}

double ParseSeconds(const std::wstring& s) { return wcstod(s.c_str(), nullptr); }
int ParseInt(const std::wstring& s) { return (int)wcstol(s.c_str(), nullptr, 0); }

HWND MainOrFail(double seconds = 10) {
  HWND h = nullptr;
  WaitFor(seconds, [&] { return (h = FindMain()) != nullptr; });
  if (!h) Err("main window not found");
  return h;
}

// The shell tests pass ids as variables read from resource.h: a misspelt
// name arrives as an empty argument, which must not read as control 0 (the
// unnamed statics).
bool ParseId(const std::wstring& s, int* id) {
  wchar_t* end = nullptr;
  long v = s.empty() ? 0 : wcstol(s.c_str(), &end, 10);
  if (s.empty() || *end != L'\0') {
    Err("not a control id: \"" + Utf8(s) + "\"");
    return false;
  }
  *id = (int)v;
  return true;
}

HWND ControlOrFail(HWND dlg, const std::wstring& idText) {
  int id = 0;
  if (!ParseId(idText, &id)) return nullptr;
  HWND c = GetDlgItem(dlg, id);
  if (!c) Err("no control " + std::to_string(id));
  return c;
}

// Combo items and selection, "sel=N items=a|b|c".
std::string ComboState(HWND c) {
  int n = (int)Send(c, CB_GETCOUNT, 0, 0);
  std::string sel = SendText(c, CB_GETCURSEL, 0, 0);
  std::wstring items;
  for (int i = 0; i < n; ++i) {
    int len = (int)Send(c, CB_GETLBTEXTLEN, i, 0);
    std::vector<wchar_t> buf(len > 0 ? len + 16 : 16, 0);
    DWORD_PTR r = 0;
    SendMessageTimeoutW(c, CB_GETLBTEXT, i, (LPARAM)buf.data(), SMTO_ABORTIFHUNG, kSendTimeoutMs,
                        &r);
    if (i) items += L"|";
    items += buf.data();
  }
  return "sel=" + sel + " items=" + OneLine(items);
}

bool IsCombo(HWND c) {
  std::wstring k = ClassOf(c);
  return _wcsicmp(k.c_str(), L"ComboBox") == 0;
}
bool IsButton(HWND c) { return _wcsicmp(ClassOf(c).c_str(), L"Button") == 0; }

std::string StateOf(HWND c) {
  std::string s = "visible=" + std::to_string(IsWindowVisible(c) ? 1 : 0) +
                  " enabled=" + std::to_string(IsWindowEnabled(c) ? 1 : 0);
  if (IsButton(c)) s += " checked=" + SendText(c, BM_GETCHECK, 0, 0);
  if (IsCombo(c)) s += " " + ComboState(c);
  return s;
}

struct Kids {
  std::vector<HWND> all;
  HWND parent;
};
BOOL CALLBACK CollectKid(HWND h, LPARAM lp) {
  Kids* k = reinterpret_cast<Kids*>(lp);
  if (GetParent(h) == k->parent) k->all.push_back(h); // direct children only
  return TRUE;
}
std::vector<HWND> Children(HWND dlg) {
  Kids k;
  k.parent = dlg;
  EnumChildWindows(dlg, CollectKid, (LPARAM)&k);
  return k.all;
}

// id TAB class TAB state TAB text, one line per direct child.
void DumpDialog(HWND dlg) {
  Outln("caption\t" + OneLine(TextOf(dlg)));
  for (HWND c : Children(dlg)) {
    int id = GetDlgCtrlID(c);
    Outln(std::to_string(id) + "\t" + Utf8(ClassOf(c)) + "\t" + StateOf(c) + "\t" +
          OneLine(TextOf(c)));
  }
}

DWORD ThreadOf(HWND h) { return GetWindowThreadProcessId(h, nullptr); }

HWND FocusOf(HWND anyWindowOfThread) {
  GUITHREADINFO gi;
  gi.cbSize = sizeof(gi);
  if (!GetGUIThreadInfo(ThreadOf(anyWindowOfThread), &gi)) return nullptr;
  return gi.hwndFocus;
}

// A click as the control itself sees it: button down and up at (2,2). The
// control's own handling sets the focus, so the field that had it gets its
// kill-focus notification, exactly as with a real mouse click.
void PostClick(HWND c) {
  PostMessageW(c, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
  PostMessageW(c, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
}

bool FocusControl(HWND dlg, HWND c, double seconds) {
  if (FocusOf(dlg) == c) return true;
  PostClick(c);
  return WaitFor(seconds, [&] { return FocusOf(dlg) == c; });
}

void PostKey(HWND c, UINT vk) {
  UINT scan = MapVirtualKeyW(vk, 0);
  PostMessageW(c, WM_KEYDOWN, vk, 1 | (scan << 16));
  if (vk == VK_RETURN) PostMessageW(c, WM_CHAR, '\r', 1 | (scan << 16));
  PostMessageW(c, WM_KEYUP, vk, 1 | (scan << 16) | (3u << 30));
}

UINT KeyCode(const std::wstring& name) {
  if (name == L"enter" || name == L"return") return VK_RETURN;
  if (name == L"escape" || name == L"esc") return VK_ESCAPE;
  if (name == L"tab") return VK_TAB;
  if (name == L"backspace") return VK_BACK;
  return (UINT)ParseInt(name);
}

// Waits until no message box and no file dialog of the target is left, and
// the target's thread has handled everything posted so far.
bool Settle(HWND dlg) {
  DWORD_PTR r = 0;
  return SendMessageTimeoutW(dlg, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &r) != 0;
}

std::string Hex6(COLORREF c) {
  char b[16];
  snprintf(b, sizeof b, "%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
  return b;
}

std::string BoxDescription(HWND box) {
  std::string s = "caption=" + OneLine(TextOf(box)) + "\ttext=";
  HWND t = GetDlgItem(box, 0xFFFF);
  s += t ? OneLine(TextOf(t)) : "";
  s += "\tbuttons=";
  const struct {
    int id;
    const char* name;
  } names[] = {{IDOK, "ok"}, {IDCANCEL, "cancel"}, {IDYES, "yes"}, {IDNO, "no"}};
  bool first = true;
  for (auto& n : names) {
    if (GetDlgItem(box, n.id)) {
      if (!first) s += ",";
      s += n.name;
      first = false;
    }
  }
  return s;
}

// Wall-clock time in seconds (Unix epoch), with sub-millisecond steps, so
// host-side tools can line the driver's observations up with their own.
double UnixSeconds() {
  typedef VOID(WINAPI * PreciseFn)(LPFILETIME);
  static PreciseFn precise = (PreciseFn)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                                              "GetSystemTimePreciseAsFileTime");
  FILETIME ft;
  if (precise)
    precise(&ft);
  else
    GetSystemTimeAsFileTime(&ft);
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  return (double)(u.QuadPart - 116444736000000000ULL) / 1e7;
}

// A pause of MS milliseconds that does not drift: waits until the next
// multiple of MS since START.
void SleepUntilNext(DWORD startTick, DWORD ms, unsigned long long step) {
  DWORD due = startTick + (DWORD)(step * ms);
  int left = (int)(due - GetTickCount());
  if (left > 0) Sleep((DWORD)left);
}

// Handles owned by PID in the system's handle list (SystemHandleInformation),
// or -1 when the list cannot be had.
long long HandlesInSystemList(DWORD pid) {
  typedef LONG(WINAPI * QueryFn)(ULONG, PVOID, ULONG, PULONG);
  QueryFn query =
      (QueryFn)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation");
  if (!query) return -1;
  struct Entry {
    ULONG ownerPid;
    BYTE objectType;
    BYTE flags;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
  };
  std::vector<BYTE> buf(1 << 16);
  for (int tries = 0; tries < 12; ++tries) {
    ULONG got = 0;
    LONG st = query(16 /* SystemHandleInformation */, buf.data(), (ULONG)buf.size(), &got);
    if (st == (LONG)0xC0000004L /* STATUS_INFO_LENGTH_MISMATCH */) {
      buf.resize(got > buf.size() ? got + 4096 : buf.size() * 2);
      continue;
    }
    if (st != 0) return -1;
    ULONG n = *reinterpret_cast<ULONG*>(buf.data());
    const Entry* e = reinterpret_cast<const Entry*>(buf.data() + sizeof(ULONG_PTR));
    long long mine = 0;
    for (ULONG i = 0; i < n; ++i)
      if (e[i].ownerPid == pid) ++mine;
    return mine;
  }
  return -1;
}

using Args = std::vector<std::wstring>;

// Each command: a[0] is its name, a[1]... its arguments.
int WaitWindow(const Args& a, HWND) {
  HWND h = nullptr;
  if (!WaitFor(ParseSeconds(a[1]), [&] { return (h = FindMain()) != nullptr; })) {
    Err("main window did not show");
    return 1;
  }
  Outln(OneLine(TextOf(h)));
  return 0;
}

int WaitGone(const Args& a, HWND) {
  if (!WaitFor(ParseSeconds(a[1]), [&] { return FindMain(false) == nullptr; })) {
    Err("main window still there");
    return 1;
  }
  return 0;
}

int Windows(const Args&, HWND) {
  for (HWND h : TopWindows()) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    Outln(Utf8(ClassOf(h)) + "\tpid=" + std::to_string(pid) +
          "\tvisible=" + std::to_string(IsWindowVisible(h) ? 1 : 0) + "\t" + OneLine(TextOf(h)));
  }
  return 0;
}

// any dialog: the file dialog or a box, for debugging
int Dump(const Args&, HWND) {
  for (HWND h : TopWindows())
    if (IsDialog(h) && IsWindowVisible(h)) {
      DumpDialog(h);
      Outln("");
    }
  return 0;
}

int Box(const Args& a, HWND) {
  HWND box = nullptr;
  if (!WaitFor(ParseSeconds(a[1]), [&] { return (box = FindBox()) != nullptr; })) {
    Err("no message box");
    return 1;
  }
  // The box's text is set while it is created; give it a moment to settle.
  Settle(box);
  Outln(BoxDescription(box));
  if (a[0] == L"box") return 0;
  int id = a[2] == L"yes"      ? IDYES
           : a[2] == L"no"     ? IDNO
           : a[2] == L"ok"     ? IDOK
           : a[2] == L"cancel" ? IDCANCEL
                               : 0;
  HWND b = id ? GetDlgItem(box, id) : nullptr;
  if (!b) {
    Err("the box has no such button");
    return 1;
  }
  PostMessageW(b, BM_CLICK, 0, 0);
  if (!WaitFor(5, [&] { return !IsWindow(box) || !IsWindowVisible(box); })) {
    Err("the box did not close");
    return 1;
  }
  return 0;
}

int NoBox(const Args& a, HWND) {
  HWND box = nullptr;
  if (WaitFor(ParseSeconds(a[1]), [&] { return (box = FindBox()) != nullptr; })) {
    Err("unexpected message box: " + BoxDescription(box));
    return 1;
  }
  return 0;
}

int FileDialog(const Args& a, HWND) {
  HWND d = nullptr;
  if (!WaitFor(ParseSeconds(a[1]), [&] { return (d = FindFileDialog()) != nullptr; })) {
    Err("no file dialog");
    return 1;
  }
  Settle(d);
  Outln("caption=" + OneLine(TextOf(d)));
  if (a[0] == L"file-dialog-cancel") {
    PostMessageW(GetDlgItem(d, IDCANCEL), BM_CLICK, 0, 0);
    return 0;
  }
  // A dialog still filling its folder view (Wine's first one of a prefix
  // loads the shell) may not answer within a send's time-out: type again
  // until it takes or the time is up.
  if (!WaitFor(ParseSeconds(a[1]), [&] {
        HWND name = FileNameControl(d);
        Send(name, WM_SETTEXT, 0, (LPARAM)a[2].c_str());
        return TextOf(name) == a[2];
      })) {
    Err("the file name did not take");
    return 1;
  }
  PostMessageW(GetDlgItem(d, IDOK), BM_CLICK, 0, 0);
  return 0;
}

int WaitNoDialog(const Args& a, HWND) {
  // The file dialog and the boxes run modal loops in the program's UI
  // thread; once they are gone, a message sent to the main window is
  // handled only after the handler that opened them has returned.
  if (!WaitFor(ParseSeconds(a[1]), [&] { return !FindFileDialog() && !FindBox(); })) {
    Err(FindBox() ? "a message box is still open: " + BoxDescription(FindBox())
                  : "the file dialog is still open");
    return 1;
  }
  HWND dlg = FindMain();
  if (dlg && !Settle(dlg)) {
    Err("the main window does not answer");
    return 1;
  }
  return 0;
}

int RecordArgs(const Args& a, HWND) {
  // Stands in for a program the shell starts (the HTML viewer): appends its
  // arguments, one per line, to FILE so a test can see what was opened.
  std::string line;
  for (size_t i = 2; i < a.size(); ++i) line += (i > 2 ? "\t" : "") + Utf8(a[i]);
  line += "\n";
  HANDLE f = CreateFileW(a[1].c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    Err("cannot open " + Utf8(a[1]));
    return 1;
  }
  DWORD put = 0;
  WriteFile(f, line.data(), (DWORD)line.size(), &put, nullptr);
  CloseHandle(f);
  return 0;
}

// for checking a prefix's drive mapping
int DriveType(const Args& a, HWND) {
  UINT t = GetDriveTypeW(a[1].c_str());
  const char* names[] = {"unknown", "no-root", "removable", "fixed", "remote", "cdrom", "ramdisk"};
  Outln(t < 7 ? names[t] : std::to_string(t));
  return 0;
}

int Pixel(const Args& a, HWND) {
  HDC dc = GetDC(nullptr);
  COLORREF c = GetPixel(dc, ParseInt(a[1]), ParseInt(a[2]));
  ReleaseDC(nullptr, dc);
  if (c == CLR_INVALID) {
    Err("pixel outside the screen");
    return 1;
  }
  Outln(Hex6(c));
  return 0;
}

int Texts(const Args&, HWND dlg) {
  DumpDialog(dlg);
  return 0;
}

int TextCmd(const Args& a, HWND dlg) {
  if (a[1] == L"caption") {
    Outln(OneLine(TextOf(dlg)));
    return 0;
  }
  HWND c = ControlOrFail(dlg, a[1]);
  if (!c) return 1;
  Outln(OneLine(TextOf(c)));
  return 0;
}

int State(const Args& a, HWND dlg) {
  HWND c = ControlOrFail(dlg, a[1]);
  if (!c) return 1;
  Outln(StateOf(c));
  return 0;
}

int WaitText(const Args& a, HWND dlg) {
  HWND c = ControlOrFail(dlg, a[2]);
  if (!c) return 1;
  std::wstring last;
  if (!WaitFor(ParseSeconds(a[1]), [&] { return (last = TextOf(c)) == a[3]; })) {
    Err("control " + Utf8(a[2]) + " shows \"" + OneLine(last) + "\", not \"" + Utf8(a[3]) + "\"");
    return 1;
  }
  return 0;
}

int WaitCaption(const Args& a, HWND dlg) {
  std::wstring last;
  if (!WaitFor(ParseSeconds(a[1]), [&] {
        last = TextOf(dlg);
        return last.find(a[2]) != std::wstring::npos;
      })) {
    Err("caption is \"" + OneLine(last) + "\"");
    return 1;
  }
  Outln(OneLine(last));
  return 0;
}

int Click(const Args& a, HWND dlg) {
  HWND c = ControlOrFail(dlg, a[1]);
  if (!c) return 1;
  PostMessageW(c, BM_CLICK, 0, 0);
  return 0;
}

int Check(const Args& a, HWND dlg) {
  HWND c = ControlOrFail(dlg, a[1]);
  if (!c) return 1;
  const std::string want = std::to_string(ParseInt(a[2]) ? BST_CHECKED : BST_UNCHECKED);
  std::string now;
  if (!WaitFor(10, [&] { return (now = SendText(c, BM_GETCHECK, 0, 0)) != "?"; })) {
    Err("the check box does not answer");
    return 1;
  }
  if (now != want) PostMessageW(c, BM_CLICK, 0, 0);
  if (!WaitFor(10, [&] { return SendText(c, BM_GETCHECK, 0, 0) == want; })) {
    Err("check box did not change");
    return 1;
  }
  return 0;
}

int Select(const Args& a, HWND dlg) {
  HWND c = ControlOrFail(dlg, a[1]);
  if (!c) return 1;
  int id = GetDlgCtrlID(c), n = ParseInt(a[2]);
  if ((int)Send(c, CB_SETCURSEL, n, 0) != n) {
    Err("no item " + std::to_string(n) + " (" + ComboState(c) + ")");
    return 1;
  }
  PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), (LPARAM)c);
  return 0;
}

int Focus(const Args& a, HWND dlg) {
  HWND c = ControlOrFail(dlg, a[1]);
  if (!c) return 1;
  if (!FocusControl(dlg, c, 5)) {
    Err("control did not take the focus");
    return 1;
  }
  return 0;
}

int Type(const Args& a, HWND dlg) {
  HWND c = ControlOrFail(dlg, a[1]);
  if (!c) return 1;
  if (!FocusControl(dlg, c, 5)) {
    Err("control did not take the focus");
    return 1;
  }
  Send(c, EM_SETSEL, 0, -1);
  Send(c, WM_CLEAR, 0, 0);
  for (wchar_t ch : a[2]) Send(c, WM_CHAR, ch, 1);
  Outln(OneLine(TextOf(c)));
  return 0;
}

int SetText(const Args& a, HWND dlg) {
  HWND c = ControlOrFail(dlg, a[1]);
  if (!c) return 1;
  Send(c, WM_SETTEXT, 0, (LPARAM)a[2].c_str());
  return 0;
}

int Key(const Args& a, HWND dlg) {
  HWND c = ControlOrFail(dlg, a[1]);
  if (!c) return 1;
  PostKey(c, KeyCode(a[2]));
  Settle(dlg);
  return 0;
}

int ClickRepeat(const Args& a, HWND dlg) {
  // Posted, like click: a click that opens a box must not hold the driver.
  // Ends early (exit 0) when the window goes away, e.g. the program was
  // killed; exit 1 when the control disappears while the window stays.
  HWND c = ControlOrFail(dlg, a[1]);
  if (!c) return 1;
  DWORD ms = (DWORD)ParseInt(a[2]);
  unsigned long long count = (unsigned long long)wcstoull(a[3].c_str(), nullptr, 0);
  unsigned long long posted = 0;
  DWORD start = GetTickCount();
  while (count == 0 || posted < count) {
    if (!IsWindow(dlg) || !IsWindow(c)) break;
    if (!PostMessageW(c, BM_CLICK, 0, 0)) break;
    ++posted;
    SleepUntilNext(start, ms, posted);
  }
  Outln(std::to_string(posted));
  return 0;
}

int PollText(const Args& a, HWND dlg) {
  HWND c = ControlOrFail(dlg, a[2]);
  if (!c) return 1;
  double seconds = ParseSeconds(a[1]);
  DWORD ms = (DWORD)ParseInt(a[3]);
  if (ms == 0) ms = 1;
  DWORD start = GetTickCount();
  std::wstring last;
  bool first = true;
  unsigned long long step = 0;
  char stamp[64];
  while ((double)(GetTickCount() - start) < seconds * 1000) {
    if (!IsWindow(c)) {
      Err("control gone");
      return 1;
    }
    std::wstring now = TextOf(c);
    double t = UnixSeconds();
    if (first || now != last) {
      snprintf(stamp, sizeof stamp, "%.6f ", t);
      Outln(stamp + OneLine(now));
      last = now;
      first = false;
    }
    SleepUntilNext(start, ms, ++step);
  }
  return 0;
}

int Resources(const Args&, HWND dlg) {
  // Handle and GDI/USER object counts of the program's process, for the
  // long runs: they must stay flat. -1 marks a count the system would not
  // give (Wine has no per-process GDI/USER accounting).
  DWORD pid = 0;
  GetWindowThreadProcessId(dlg, &pid);
  HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
  if (!p) p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!p) {
    Err("cannot open process " + std::to_string(pid));
    return 1;
  }
  // Wine answers GetProcessHandleCount with 0; its system handle list is
  // real, so the handles of the process are counted there when it gives 0.
  DWORD handles = 0;
  long long h = GetProcessHandleCount(p, &handles) && handles ? (long long)handles : -1;
  if (h < 0) h = HandlesInSystemList(pid);
  SetLastError(0);
  DWORD gdi = GetGuiResources(p, GR_GDIOBJECTS);
  long long g = (gdi == 0 && GetLastError() != 0) ? -1 : (long long)gdi;
  SetLastError(0);
  DWORD user = GetGuiResources(p, GR_USEROBJECTS);
  long long u = (user == 0 && GetLastError() != 0) ? -1 : (long long)user;
  CloseHandle(p);
  Outln("pid=" + std::to_string(pid) + " handles=" + std::to_string(h) +
        " gdi=" + std::to_string(g) + " user=" + std::to_string(u));
  return 0;
}

int CloseCmd(const Args&, HWND dlg) {
  PostMessageW(dlg, WM_CLOSE, 0, 0);
  return 0;
}

int Rect(const Args& a, HWND dlg) {
  RECT r;
  if (a.size() >= 2) {
    HWND c = ControlOrFail(dlg, a[1]);
    if (!c) return 1;
    GetClientRect(c, &r);
    POINT p = {0, 0};
    ClientToScreen(c, &p);
    OffsetRect(&r, p.x, p.y);
  } else {
    GetWindowRect(dlg, &r);
  }
  Outln(std::to_string(r.left) + " " + std::to_string(r.top) + " " +
        std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top));
  return 0;
}

struct Command {
  const wchar_t* name;
  std::size_t args; // at least this many after the name
  bool onMainWindow; // acts on dosedesk's main window, which is found first
  int (*run)(const Args& a, HWND dlg); // dlg: the main window, or null
  const char* usage; // its lines of the usage text (null: not listed)
};

const Command kCommands[] = {
    {L"wait-window", 1, false, WaitWindow,
     "  wait-window T            wait for dosedesk's main window; prints its caption\n"},
    {L"wait-gone", 1, false, WaitGone,
     "  wait-gone T              wait until the main window is gone\n"},
    {L"windows", 0, false, Windows, "  windows                  list the top-level windows\n"},
    {L"texts", 0, true, Texts,
     "  texts                    dump every control of the main window (id, class, state, text)\n"},
    {L"text", 1, true, TextCmd,
     "  text ID | caption        print one control's text, or the caption\n"},
    {L"state", 1, true, State,
     "  state ID                 visible, enabled, checked, combo selection and items\n"},
    {L"wait-text", 3, true, WaitText,
     "  wait-text T ID TEXT      wait until control ID shows exactly TEXT\n"},
    {L"wait-caption", 2, true, WaitCaption,
     "  wait-caption T TEXT      wait until the caption contains TEXT\n"},
    {L"click", 1, true, Click,
     "  click ID                 BM_CLICK (posted) on a button of the main window\n"},
    {L"select", 2, true, Select,
     "  select ID N              CB_SETCURSEL N, then CBN_SELCHANGE to the window\n"},
    {L"check", 2, true, Check,
     "  check ID 0|1             click the check box unless it already is in that state\n"},
    {L"focus", 1, true, Focus,
     "  focus ID                 click into a control and wait until it has the focus\n"},
    {L"type", 2, true, Type,
     "  type ID TEXT             click into the field, select all, type TEXT as WM_CHARs\n"},
    {L"set-text", 2, true, SetText,
     "  set-text ID TEXT         WM_SETTEXT on a control (no notification)\n"},
    {L"key", 2, true, Key,
     "  key ID enter|escape|tab|N  post a key press to a control (dialog keys work)\n"},
    {L"box", 1, false, Box,
     "  box T                    wait for a message box; prints caption, text, buttons\n"},
    {L"box-answer", 2, false, Box,
     "  box-answer T yes|no|ok|cancel  wait for a message box, print it, press the button\n"},
    {L"no-box", 1, false, NoBox,
     "  no-box T                 succeed if no message box shows within T\n"},
    {L"file-dialog", 2, false, FileDialog,
     "  file-dialog T PATH       wait for the file dialog, type PATH, press its OK button\n"},
    {L"file-dialog-cancel", 1, false, FileDialog,
     "  file-dialog-cancel T     wait for the file dialog and cancel it\n"},
    {L"wait-no-dialog", 1, false, WaitNoDialog,
     "  wait-no-dialog T         wait until no file dialog or box is open, then until the\n"
     "                           main window has handled everything sent before\n"},
    {L"close", 0, true, CloseCmd, "  close                    post WM_CLOSE to the main window\n"},
    {L"rect", 0, true, Rect,
     "  rect [ID]                outer rectangle of the window, or client area of control\n"
     "                           ID, in screen coordinates: x y w h\n"},
    {L"pixel", 2, false, Pixel, "  pixel X Y                colour of a screen pixel as rrggbb\n"},
    {L"drive-type", 1, false, DriveType,
     "  drive-type E:\\            removable, fixed, no-root, ...\n"},
    {L"record-args", 1, false, RecordArgs,
     "  record-args FILE ARGS... append the arguments to FILE (a stand-in viewer)\n"},
    {L"click-repeat", 3, true, ClickRepeat,
     "  click-repeat ID MS COUNT post BM_CLICK to ID every MS ms, COUNT times (0: until the\n"
     "                           window is gone); prints the number of clicks posted\n"},
    {L"poll-text", 3, true, PollText,
     "  poll-text T ID MS        for T seconds read control ID every MS ms; prints\n"
     "                           \"<unix time, s.us> <text>\" at the start and at every change\n"},
    {L"resources", 0, true, Resources,
     "  resources                the main window's process: pid, handles, GDI and USER objects\n"},
    {L"dump", 0, false, Dump, nullptr}, // for debugging: any dialog, the file dialog or a box
};

int Usage() {
  std::string text = "usage: e2edriver COMMAND ARGS (times in seconds)\n";
  for (const Command& c : kCommands)
    if (c.usage) text += c.usage;
  Err(text);
  return 2;
}

int Run(const Args& a) {
  if (a.empty()) return Usage();
  for (const Command& c : kCommands) {
    if (a[0] != c.name) continue;
    if (a.size() < c.args + 1) return Usage();
    HWND dlg = nullptr;
    if (c.onMainWindow && !(dlg = MainOrFail())) return 1;
    return c.run(a, dlg);
  }
  return Usage();
}

// The wide command line split as the C runtime splits it (2n backslashes
// before a quote are n backslashes, 2n+1 escape the quote), so that texts
// and paths keep every character whatever the ANSI code page is.
std::vector<std::wstring> SplitCommandLine(const wchar_t* p) {
  std::vector<std::wstring> out;
  // The program name ends at the next blank, or at the closing quote.
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  for (;;) {
    while (*p == L' ' || *p == L'\t') ++p;
    if (!*p) break;
    std::wstring arg;
    bool quoted = false;
    while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
      size_t slashes = 0;
      while (*p == L'\\') {
        ++slashes;
        ++p;
      }
      if (*p == L'"') {
        arg.append(slashes / 2, L'\\');
        if (slashes % 2) {
          arg += L'"';
        } else if (quoted && p[1] == L'"') {
          arg += L'"';
          ++p;
        } else {
          quoted = !quoted;
        }
        ++p;
      } else {
        arg.append(slashes, L'\\');
        if (*p && (quoted || (*p != L' ' && *p != L'\t'))) arg += *p++;
      }
    }
    out.push_back(arg);
  }
  return out;
}

} // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Under heavy load Wine now and then ends a process during its start-up,
  // silently and with exit code 1. With E2E_DRIVER_MARK set the first line
  // on stderr says the driver got to run, so the harness can tell such a
  // start from a sub-command that ran and failed, and start it again.
  if (GetEnvironmentVariableW(L"E2E_DRIVER_MARK", nullptr, 0) > 0) Err("started");
  return Run(SplitCommandLine(GetCommandLineW()));
}
