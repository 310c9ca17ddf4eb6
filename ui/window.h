// Window seam: the main dialog's controls, message boxes, the poll timer, the
// alarm sound, the file dialog and the shell. Texts are windows-1251 bytes
// unless the name says Utf8; the Windows side converts them to UTF-16 and
// uses the wide calls. All calls are made on the UI thread, except PostUiEvent.
#pragma once
#include <string>
#include <string_view>

namespace wnd {

void SetItemText(int id, std::string_view cp1251);
void SetItemTextUtf8(int id, std::string_view utf8);
std::string GetItemText(int id, int maxChars); // first line, at most maxChars characters
void SetCaption(std::string_view cp1251);

void ComboReset(int id);
void ComboAdd(int id, std::string_view cp1251);
void ComboSetSel(int id, int index);
int ComboGetSel(int id); // -1 when nothing is selected

void SetCheck(int id, bool checked);
bool GetCheck(int id);
void ShowItem(int id, bool visible);
void EnableItem(int id, bool enabled);
void FocusItem(int id);

enum class BoxKind { InfoOk, InfoYesNo, PlainOk, WarningOk };
enum BoxAnswer { kAnswerOk = 1, kAnswerYes = 6, kAnswerNo = 7 };
// caption empty: the system's default caption.
int ShowMessage(std::string_view textCp1251, std::string_view captionCp1251, BoxKind kind);
// The same with UTF-8 texts: for messages that name a file, whose name may
// hold characters windows-1251 has not.
int ShowMessageUtf8(std::string_view textUtf8, std::string_view captionUtf8, BoxKind kind);

void SetWindowTall(bool tall); // 705 x 635 or 705 x 370, position kept
void CloseMainWindow(); // EndDialog(0)
void StartPollTimer(); // timer 1, 700 ms
void StopPollTimer();
void PlayAlarmSound(); // WAVE IDR_ALARM_SOUND, synchronous
void CreateThresholdField(); // kIdThreshold, filtered to digits and "."

// The file dialog of the diary; false when cancelled or failed.
bool ChooseDiaryFile(std::string& utf8PathOut);
void OpenInViewer(const std::string& utf8Path); // the shell's "open"

// Cross-thread, non-blocking: hands an event to the UI thread.
enum class UiEvent { DiaryCountChanged = 1, DiaryWriteFailed = 2 };
void PostUiEvent(UiEvent ev);

// Reading panel drawing surface (kIdPanel).
struct PanelSize {
  int width = 0, height = 0;
};
PanelSize PanelClientSize();
void* PanelNativeHandle(); // the panel's own window, for the drawing surface

} // namespace wnd
