// The Windows window seam (ui/win32/window_win32.cpp) on the program's own
// dialog, run under Wine by tests/win32/run: texts go out and come back
// through UTF-16 whatever the system's code page, the threshold field lets
// only digits and "." in, and an injected fault of a box or the file dialog
// shows nothing (a box shown here would wait for a click that never comes).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/fault.h"
#include "resources/resource.h"
#include "ui/controls.h"
#include "ui/win32/main_window.h"
#include "ui/window.h"

namespace {

namespace fault = plat::fault;

INT_PTR CALLBACK Quiet(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

std::wstring WindowText(HWND h) {
  wchar_t buf[512] = {};
  GetWindowTextW(h, buf, 512);
  return buf;
}

// One dialog for all the cases (making one takes Wine a few seconds); each
// case sets what it looks at.
class Win32Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hAppInstance = GetModuleHandleW(nullptr);
    hDlg = CreateDialogParamW(hAppInstance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, Quiet, 0);
  }
  static void TearDownTestSuite() {
    if (hDlg) DestroyWindow(hDlg);
    hDlg = nullptr;
  }
  void SetUp() override {
    fault::Reset();
    ASSERT_NE(hDlg, nullptr) << "the dialog could not be made";
  }
  void TearDown() override { fault::Reset(); }
  HWND Item(int id) const { return GetDlgItem(hDlg, id); }
};

// "Измерение" and "Гамма" in windows-1251, and as the screen must show them.
const char kMeasureCp1251[] = "\xC8\xE7\xEC\xE5\xF0\xE5\xED\xE8\xE5";
const wchar_t kMeasureWide[] = L"\u0418\u0437\u043C\u0435\u0440\u0435\u043D\u0438\u0435";
const char kGammaCp1251[] = "\xC3\xE0\xEC\xEC\xE0";
const wchar_t kGammaWide[] = L"\u0413\u0430\u043C\u043C\u0430";

TEST_F(Win32Window, TextsShowRightAndComeBackAsTheyWent) {
  wnd::SetItemText(kIdMeasureGroup, kMeasureCp1251);
  EXPECT_EQ(WindowText(Item(kIdMeasureGroup)), kMeasureWide);
  EXPECT_EQ(wnd::GetItemText(kIdMeasureGroup, 100), kMeasureCp1251);

  wnd::SetCaption(kMeasureCp1251);
  EXPECT_EQ(WindowText(hDlg), kMeasureWide);

  // A path outside windows-1251 shows as it is.
  wnd::SetItemTextUtf8(kIdDiaryPath, "Jos\xC3\xA9_\xE6\x97\xA5\xE8\xA8\x98.html");
  EXPECT_EQ(WindowText(Item(kIdDiaryPath)), L"Jos\u00E9_\u65E5\u8A18.html");

  // A field gives its first line, at most so many characters.
  SetWindowTextW(Item(kIdHour), L"12\r\n34");
  EXPECT_EQ(wnd::GetItemText(kIdHour, 10), "12");
  SetWindowTextW(Item(kIdHour), L"12345");
  EXPECT_EQ(wnd::GetItemText(kIdHour, 2), "12");
  EXPECT_EQ(wnd::GetItemText(kIdHour, 0), "");
}

TEST_F(Win32Window, ListsHoldTheirItemsAndSelection) {
  wnd::ComboReset(kIdModeList);
  EXPECT_EQ(wnd::ComboGetSel(kIdModeList), -1);
  wnd::ComboAdd(kIdModeList, "Scan");
  wnd::ComboAdd(kIdModeList, kGammaCp1251);
  wnd::ComboSetSel(kIdModeList, 1);
  EXPECT_EQ(wnd::ComboGetSel(kIdModeList), 1);
  wchar_t item[64] = {};
  SendMessageW(Item(kIdModeList), CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(item));
  EXPECT_STREQ(item, kGammaWide);
  wnd::ComboSetSel(kIdModeList, -1);
  EXPECT_EQ(wnd::ComboGetSel(kIdModeList), -1);
}

TEST_F(Win32Window, ThresholdFieldTakesDigitsAndAPointOnly) {
  wnd::CreateThresholdField();
  HWND field = Item(kIdThreshold);
  ASSERT_NE(field, nullptr);
  for (wchar_t c : std::wstring(L"a-1,5.3e+\u0416")) SendMessageW(field, WM_CHAR, c, 0);
  EXPECT_EQ(wnd::GetItemText(kIdThreshold, 31), "15.3");
  SendMessageW(field, WM_CHAR, 8, 0); // backspace
  EXPECT_EQ(wnd::GetItemText(kIdThreshold, 31), "15.");
}

TEST_F(Win32Window, FaultedBoxesAndFileDialogsShowNothing) {
  for (fault::Outcome how : {fault::Outcome::Fail, fault::Outcome::Short}) {
    fault::FailNth(fault::Call::MessageBox, 1, how);
    EXPECT_EQ(wnd::ShowMessage("text", "caption", wnd::BoxKind::InfoYesNo), 0);
    fault::FailNth(fault::Call::FileDialog, 1, how);
    std::string path = "kept";
    EXPECT_FALSE(wnd::ChooseDiaryFile(path));
    EXPECT_EQ(path, "kept");
  }
  EXPECT_EQ(fault::Calls(fault::Call::MessageBox), 2);
}

TEST_F(Win32Window, TallAndShortWindowsAndThePanel) {
  RECT shortRect{}, tallRect{};
  wnd::SetWindowTall(false);
  GetWindowRect(hDlg, &shortRect);
  wnd::SetWindowTall(true);
  GetWindowRect(hDlg, &tallRect);
  EXPECT_EQ(tallRect.right - tallRect.left, shortRect.right - shortRect.left);
  EXPECT_GT(tallRect.bottom - tallRect.top, shortRect.bottom - shortRect.top);
  EXPECT_EQ(tallRect.top, shortRect.top) << "the position is kept";
  const wnd::PanelSize panel = wnd::PanelClientSize();
  EXPECT_GT(panel.width, 300);
  EXPECT_GT(panel.height, 100);
  EXPECT_EQ(wnd::PanelNativeHandle(), Item(kIdPanel));
}

} // namespace
