// The in-memory window that tests link in place of the real one: a table of
// controls, scripted message-box answers, and logs of what was shown.
#pragma once
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "display/panel.h"
#include "ui/window.h"

namespace fake {

struct Control {
  std::string text; // windows-1251 (or UTF-8 when written by SetItemTextUtf8)
  int textWrites = 0; // how often the text was set
  bool checked = false;
  std::vector<std::string> items;
  int selection = -1;
  bool visible = true;
  bool enabled = true;
};

struct MessageBoxSeen {
  std::string text, caption; // windows-1251 (what windows-1251 has of a UTF-8 text)
  wnd::BoxKind kind;
  std::string utf8; // the text as the user reads it, whichever call showed it
};

struct Window {
  std::map<int, Control> controls;
  std::string caption;
  int captionWrites = 0;
  int focus = -1;
  bool tall = false;
  bool closed = false;
  int closeCount = 0;
  bool timerRunning = false;
  int alarmsPlayed = 0;
  bool thresholdFieldCreated = false;
  std::deque<int> answers; // next message-box answers; default Yes
  std::vector<MessageBoxSeen> boxes;
  std::deque<std::string> fileDialogAnswers; // next chosen paths; "" = cancel
  std::vector<std::string> opened; // paths handed to the shell
  std::vector<wnd::UiEvent> events; // posted by workers, not yet delivered
  wnd::PanelSize panelSize{654, 153};
  bool panelCreated = false;
  int panelDraws = 0;
  std::vector<DrawOp> lastOps;
};

Window& W(); // the current fake window (thread-safe for events)
void Reset(); // a fresh window
int TotalTextWrites(); // over all controls
std::vector<wnd::UiEvent> TakeEvents();

} // namespace fake
