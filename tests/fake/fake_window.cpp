// In-memory window for the native tests: every call of the window and panel
// seams lands in fake::W(). Worker threads only post events, which take the
// lock; everything else is called from the test's (UI) thread.
#include "tests/fake/fake_window.h"

#include <mutex>

#include "display/panel_surface.h"
#include "platform/fault.h"
#include "ui/controls.h"
#include "text/texts.h"

namespace fake {
// Keeps the whole fake window in one static Window, which Reset overwrites in place, so a
// reference from W() stays valid. Calls of the seams record what was asked or take the next
// scripted answer from a queue, and fault hooks can make a box, the file dialog or the viewer
// fail. Outside Reset this lock covers the event queue alone: PostUiEvent fills it and TakeEvents
// empties it.
std::mutex g_eventLock; // guards the event queue, which workers fill
namespace {
Window& Current() {
  static Window w;
  return w;
}
} // namespace

Window& W() { return Current(); }

void Reset() {
  // The assignment below replaces the queue too, so a worker must not post meanwhile. References
  // to single controls do not survive it.
  std::lock_guard<std::mutex> g(g_eventLock);
  Current() = Window{};
}

int TotalTextWrites() {
  int n = 0;
  for (auto& kv : Current().controls) n += kv.second.textWrites;
  return n;
}

std::vector<wnd::UiEvent> TakeEvents() {
  std::lock_guard<std::mutex> g(g_eventLock);
  std::vector<wnd::UiEvent> out;
  // The swap leaves the queue empty, so each event is handed out once, in posting order.
  out.swap(Current().events);
  return out;
}

} // namespace fake

namespace wnd {
using fake::W;
namespace fault = plat::fault;

void SetItemText(int id, std::string_view cp1251) {
  // Indexing creates a missing control, so an id needs no setup. Writing the same text again still
  // counts as a write.
  auto& c = W().controls[id];
  c.text.assign(cp1251.data(), cp1251.size());
  ++c.textWrites;
}
void SetItemTextUtf8(int id, std::string_view utf8) { SetItemText(id, utf8); }

// Returns the first line alone, cut to maxChars bytes; a negative limit means no cut. "12\n34"
// with limit 1 gives "1".
std::string GetItemText(int id, int maxChars) {
  auto& t = W().controls[id].text;
  std::string line = t.substr(0, t.find('\n'));
  if (maxChars >= 0 && static_cast<int>(line.size()) > maxChars)
    line.resize(static_cast<size_t>(maxChars));
  return line;
}

void SetCaption(std::string_view cp1251) {
  W().caption.assign(cp1251.data(), cp1251.size());
  ++W().captionWrites;
}

void ComboReset(int id) {
  auto& c = W().controls[id];
  c.items.clear();
  c.selection = -1;
}
void ComboAdd(int id, std::string_view cp1251) { W().controls[id].items.emplace_back(cp1251); }
void ComboSetSel(int id, int index) {
  auto& c = W().controls[id];
  // Items must be added first: with 3 items, index 3 or -1 stores -1, no selection.
  c.selection = (index >= 0 && index < static_cast<int>(c.items.size())) ? index : -1;
}
int ComboGetSel(int id) { return W().controls[id].selection; }

void SetCheck(int id, bool checked) { W().controls[id].checked = checked; }
bool GetCheck(int id) { return W().controls[id].checked; }
void ShowItem(int id, bool visible) { W().controls[id].visible = visible; }
void EnableItem(int id, bool enabled) { W().controls[id].enabled = enabled; }
void FocusItem(int id) { W().focus = id; }

namespace {
// A failing box answers 0 and leaves the queue as it was. Only a yes/no box uses up a scripted
// answer, and it gets yes when none is left.
int Answer(BoxKind kind) {
  if (fault::Fails(fault::Call::MessageBox)) return 0;
  if (kind == BoxKind::InfoYesNo) {
    int answer = kAnswerYes;
    if (!W().answers.empty()) {
      answer = W().answers.front();
      W().answers.pop_front();
    }
    return answer;
  }
  return kAnswerOk;
}
} // namespace

int ShowMessage(std::string_view text, std::string_view caption, BoxKind kind) {
  // Recorded before Answer runs, so a box made to fail is listed as well.
  W().boxes.push_back({std::string(text), std::string(caption), kind, Cp1251ToUtf8(text)});
  return Answer(kind);
}

int ShowMessageUtf8(std::string_view text, std::string_view caption, BoxKind kind) {
  W().boxes.push_back({Utf8ToCp1251(text), Utf8ToCp1251(caption), kind, std::string(text)});
  return Answer(kind);
}

void SetWindowTall(bool tall) { W().tall = tall; }
void CloseMainWindow() {
  W().closed = true;
  ++W().closeCount;
}
void StartPollTimer() { W().timerRunning = true; }
void StopPollTimer() { W().timerRunning = false; }
void PlayAlarmSound() { ++W().alarmsPlayed; }
void CreateThresholdField() {
  W().thresholdFieldCreated = true;
  W().controls[kIdThreshold];
}

bool ChooseDiaryFile(std::string& utf8PathOut) {
  if (fault::Fails(fault::Call::FileDialog)) return false;
  if (W().fileDialogAnswers.empty()) return false;
  std::string p = W().fileDialogAnswers.front();
  W().fileDialogAnswers.pop_front();
  // An empty scripted path is used up and gives false, with utf8PathOut untouched.
  if (p.empty()) return false;
  utf8PathOut = p;
  return true;
}

void OpenInViewer(const std::string& utf8Path) {
  if (fault::Fails(fault::Call::ShellOpen)) return;
  W().opened.push_back(utf8Path);
}

void PostUiEvent(UiEvent ev) {
  std::lock_guard<std::mutex> g(fake::g_eventLock);
  W().events.push_back(ev);
}

PanelSize PanelClientSize() { return W().panelSize; }
void* PanelNativeHandle() { return nullptr; }

} // namespace wnd

namespace display {
using fake::W;

void PanelCreate(const PanelGeometry&, void*) { W().panelCreated = true; }
void PanelDraw(const std::vector<DrawOp>& ops, int, int) {
  ++W().panelDraws;
  W().lastOps = ops;
}
void PanelRelease() { W().panelCreated = false; }

} // namespace display
