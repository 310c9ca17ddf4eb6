// A whole session of the program against an instrument drive in a temporary
// folder: start, polls and refreshes, commands, a diary with records of every
// kind, clearing, close. Shared by the sweeps that run it with faults: one
// failing seam call (fault_sweep_test.cpp) or faults that persist from a
// given call on (sticky_sweep_test.cpp).
//
// The calls of one session happen in a fixed order: the session waits for the
// poll worker (and the auto-record worker) to finish each exchange before the
// next user action, so the Nth call is the same call in every session.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/diary_group.h"
#include "platform/clock.h"
#include "platform/fault.h"
#include "diary/scan.h"
#include "platform/files.h"
#include "platform/testing.h"
#include "tests/fake/fake_window.h"
#include "tests/unit/reliability/diary_check.h"
#include "tests/unit/test_files.h"
#include "ui/app.h"
#include "ui/controls.h"
#include "text/texts.h"
#include "ui/window_logic.h"

namespace reliability {

using plat::fault::Outcome;

// Gamma mode, threshold 5 uSv/h; the rate below it, then above it.
inline constexpr const char* kCalm = "Q1,S1,y3,M815,C5,d0.5,D12.3,T754,x12.2,Z";
inline constexpr const char* kAlarm = "Q1,S1,y3,M815,C5,d9.5,D12.4,T755,x9.4,Z";
inline constexpr int kDeadlineSeconds = 10;

inline int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

using testutil::ReadFile;

inline bool WaitUntil(const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The faults a session runs with.
struct FaultPlan {
  enum Kind { None, NthAny, FromAny, FromKind } kind = None;
  long n = 0;
  Outcome how = Outcome::Fail;
  plat::fault::Call call = plat::fault::Call::Count; // FromKind only
  // A second fault beside the first (any kind of call, counted from the
  // start like the first): at call m only, or from call m on.
  long m = 0;
  Outcome secondHow = Outcome::Fail;
  bool secondSticky = false;
  long secondBurst = 1; // not sticky: calls m .. m+secondBurst-1 fail, and later ones work again
  // The session also chooses the diary again: once after the crossings, and
  // once after the clear, each followed by a record.
  bool rechoose = false;
  bool Sticky() const { return kind == FromAny || kind == FromKind || (m > 0 && secondSticky); }
  bool Pair() const { return m > 0; }
};

// The diary's message boxes, told apart by their text (either language).
enum class DiaryBox { WriteFailed, Choose, Clear };
inline bool DiaryBoxKind(const std::string& text, DiaryBox* out) {
  struct Start {
    const char* utf8;
    DiaryBox kind;
  };
  static const Start kStarts[] = {
      {"A record could not be written", DiaryBox::WriteFailed},
      {"Не удалось записать запись", DiaryBox::WriteFailed},
      {"The file \"", DiaryBox::Choose},
      {"Файл «", DiaryBox::Choose},
      {"Не удалось открыть файл", DiaryBox::Choose},
      {"Не удалось прочитать файл", DiaryBox::Choose},
      {"Не удалось записать в файл", DiaryBox::Choose},
      {"The diary \"", DiaryBox::Clear},
      {"Журнал «", DiaryBox::Clear},
      {"Не удалось очистить", DiaryBox::Clear},
  };
  for (const Start& s : kStarts) {
    const std::string start = Utf8ToCp1251(s.utf8);
    if (text.compare(0, start.size(), start) == 0) {
      *out = s.kind;
      return true;
    }
  }
  return false;
}

// What one session did, for the sweeps' assertions and their summaries.
struct Session {
  enum End { Normal, Lost, DiaryMessage } end = Normal;
  bool lostBox = false; // the lost-instrument message was shown
  int diaryBoxes = 0; // diary messages of any kind
  std::string story; // the steps taken and the boxes shown, for failure messages
  long calls = 0; // seam calls made
  std::vector<long> stepEnds; // CallsAny() after each step
  std::vector<std::string> stepNames;
  std::vector<std::vector<long>> stepKindEnds; // Calls(kind) after each step, by kind
  std::string diary; // the diary file at the end
  bool diaryExists = false;
  int lastRecords = -1; // records in the final diary
  long perKind[static_cast<int>(plat::fault::Call::Count)] = {};
};

class ScriptedSession {
 public:
  ScriptedSession() {
    diaryPath_ = dir_ + "/diary.html";
    volumes_ = {{dir_, true}};
  }

  // The nth seam call fails or comes up short (0: no fault).
  Session Run(long failAt, Outcome how) {
    FaultPlan p;
    if (failAt > 0) {
      p.kind = FaultPlan::NthAny;
      p.n = failAt;
      p.how = how;
    }
    return Run(p);
  }

  Session Run(const FaultPlan& plan) {
    Session s;
    const int fdsBefore = OpenDescriptors();
    fake::Reset();
    plat::fault::Reset();
    static const plat::LocalTime kClock{2024, 2, 3, 9, 5, 7};
    plat::SetClockOverride(&kClock);
    plat::SetVolumeOverride(&volumes_);
    WriteBlock(kCalm);
    app_ = std::make_unique<AppContext>();
    AppContext& app = *app_;
    WireLifecycle(app);
    switch (plan.kind) {
      case FaultPlan::None: break;
      case FaultPlan::NthAny: plat::fault::FailNthAny(plan.n, plan.how); break;
      case FaultPlan::FromAny: plat::fault::FailFromAny(plan.n, plan.how); break;
      case FaultPlan::FromKind: plat::fault::FailFrom(plan.call, plan.n, plan.how); break;
    }
    if (plan.Pair()) {
      if (plan.secondSticky)
        plat::fault::AlsoFailFromAny(plan.m, plan.secondHow);
      else
        for (long k = 0; k < plan.secondBurst; ++k)
          plat::fault::AlsoFailNthAny(plan.m + k, plan.secondHow);
    }
    // The sessions of the pair sweeps are many: their fixed pauses (the poll
    // worker's 100 ms steps) are cut short.
    plat::SetSleepCap(plan.rechoose ? 2 : 0);

    auto step = [&](const char* name, const std::function<void()>& action) {
      if (fake::W().closed) return; // the program has ended: no more messages arrive
      const std::size_t boxesBefore = fake::W().boxes.size();
      bytesAtStepStart_ = ReadFile(diaryPath_);
      action();
      WaitForPollWorker(name);
      s.stepEnds.push_back(plat::fault::CallsAny());
      s.stepNames.push_back(name);
      std::vector<long> kinds;
      for (int k = 0; k < static_cast<int>(plat::fault::Call::Count); ++k)
        kinds.push_back(plat::fault::Calls(static_cast<plat::fault::Call>(k)));
      s.stepKindEnds.push_back(kinds);
      CheckAfterStep(name, boxesBefore);
      s.story += std::string(name) + " [" + std::to_string(s.stepEnds.back()) + " calls]";
      for (std::size_t i = boxesBefore; i < fake::W().boxes.size(); ++i)
        s.story += " box: " + fake::W().boxes[i].utf8.substr(0, 160);
      s.story += "\n";
    };
    auto tick = [&] { OnTimer(app); };
    auto command = [&](int id, int code) { EXPECT_TRUE(OnCommand(app, id, code)); };

    step("start", [&] { started_ = OnInitDialog(app); });
    step("tick", tick);
    step("choose diary", [&] {
      fake::W().fileDialogAnswers.push_back(diaryPath_);
      command(kIdDiaryChoose, kBnClicked);
    });
    step("record now", [&] { command(kIdDiaryWrite, kBnClicked); });
    step("crossing records on", [&] {
      wnd::SetCheck(kIdCrossing, true);
      command(kIdCrossing, kBnClicked);
      WriteBlock(kAlarm);
    });
    step("tick", tick);
    step("tick into alarm", tick);
    step("mode", [&] {
      wnd::ComboSetSel(kIdModeList, 3);
      command(kIdModeList, kCbnSelChange);
    });
    step("threshold", [&] {
      command(kIdThreshold, kEnSetFocus);
      wnd::SetItemText(kIdThreshold, "7.5");
      command(kIdThreshold, kEnKillFocus);
    });
    step("clock hour", [&] {
      command(kIdHour, kEnSetFocus);
      wnd::SetItemText(kIdHour, "11");
      command(kIdHour, kEnKillFocus);
    });
    step("clock sync", [&] { command(kIdSync, kBnClicked); });
    step("auto record", [&] {
      wnd::SetItemText(kIdPeriod, "60");
      wnd::SetCheck(kIdAutoRecord, true);
      const bool ready = app.diary.diaryReady.load() != 0;
      // The only seam calls of this step are the worker's first append. It
      // reports a record, or a failure that opens a streak; a failure inside
      // a streak already reported is silent.
      const long callsBefore = plat::fault::CallsAny();
      const bool reportedBefore = app.diary.failureReported.load() != 0;
      int32_t countBefore;
      {
        std::lock_guard<std::mutex> g(app.diary.lock);
        countBefore = app.diary.recordCount;
      }
      command(kIdAutoRecord, kBnClicked);
      // The worker writes at once and then waits 60 s.
      // A worker whose thread was refused at the start records nothing.
      if (ready && app.diary.workerStarted) {
        if (!WaitUntil([&] { return plat::fault::CallsAny() > callsBefore; })) {
          ADD_FAILURE() << "the auto-record worker never tried its first record";
        } else {
          bool written;
          {
            // Its seam calls are made under the lock: once it is free the append is over.
            std::lock_guard<std::mutex> g(app.diary.lock);
            written = app.diary.recordCount != countBefore;
          }
          if ((written || !reportedBefore) && !WaitUntil([&] { return DeliverEvents() > 0; }))
            ADD_FAILURE() << "the auto-record worker never reported its first record";
        }
      }
      wnd::SetCheck(kIdAutoRecord, false);
      command(kIdAutoRecord, kBnClicked);
      WriteBlock(kCalm);
    });
    step("tick", tick);
    step("tick out of alarm", tick);
    auto chooseAgain = [&] {
      fake::W().fileDialogAnswers.push_back(diaryPath_);
      command(kIdDiaryChoose, kBnClicked);
    };
    if (plan.rechoose) {
      step("choose diary again", chooseAgain);
      step("record after choosing again", [&] { command(kIdDiaryWrite, kBnClicked); });
    }
    step("clear", [&] { command(kIdDiaryClear, kBnClicked); });
    step("record after clear", [&] { command(kIdDiaryWrite, kBnClicked); });
    if (plan.rechoose) {
      step("choose diary after clear", chooseAgain);
      step("record at the end", [&] { command(kIdDiaryWrite, kBnClicked); });
    }
    step("close", [&] { OnClose(app); });
    DeliverEvents();

    // Every session ends with the window closed exactly once and no thread left.
    fake::Window& w = fake::W();
    EXPECT_TRUE(w.closed);
    EXPECT_EQ(w.closeCount, 1);
    EXPECT_FALSE(w.timerRunning);
    EXPECT_TRUE(app.link.shutDown);
    EXPECT_FALSE(app.link.worker.thread.joinable()) << "poll worker still running";
    EXPECT_FALSE(app.diary.worker.joinable()) << "auto-record worker still running";
    EXPECT_EQ(app.link.link.dataBuffer, nullptr);

    // After a lost instrument the diary stays open until the process ends;
    // that one handle is the only one allowed to outlive the session.
    bool diaryOpen;
    {
      std::lock_guard<std::mutex> g(app.diary.lock);
      diaryOpen = app.diary.diaryFile != plat::kNoFile;
    }
    EXPECT_EQ(OpenDescriptors(), fdsBefore + (diaryOpen ? 1 : 0)) << "a file handle leaked";
    CloseDiary(app);
    EXPECT_EQ(OpenDescriptors(), fdsBefore) << "a file handle leaked";

    // How it ended, from the message boxes.
    int lost = 0, diaryBoxes = 0, others = 0;
    for (const fake::MessageBoxSeen& b : w.boxes) {
      if (b.text == "No connected device") {
        ++lost;
        EXPECT_EQ(b.caption, "Error");
        EXPECT_EQ(b.kind, wnd::BoxKind::InfoOk);
      } else if (b.kind == wnd::BoxKind::WarningOk && b.caption == GetUiText(15, 1)) {
        ++diaryBoxes;
      } else if (!(b.kind == wnd::BoxKind::InfoYesNo)) {
        ++others;
      }
    }
    EXPECT_EQ(others, 0)
        << "a message box that is neither a question, the diary's nor the lost instrument's";
    EXPECT_LE(lost, 1) << "the lost-instrument message came more than once";
    // One fault, one message. Faults that persist can be met by several
    // actions; CheckAfterStep holds each of those messages to its action.
    if (!plan.Sticky()) {
      EXPECT_LE(lost + diaryBoxes, plan.Pair() ? 2 : 1) << "one fault, more than one message";
    }
    s.lostBox = lost > 0;
    s.diaryBoxes = diaryBoxes;
    if (lost) {
      s.end = Session::Lost;
      EXPECT_EQ(w.boxes.back().text, "No connected device")
          << "something was shown after the lost-instrument message";
      // No exit sequence after a lost instrument, and nothing written once it was shown.
      EXPECT_EQ(ReadFile(dir_ + "/ZATA.TXT"), zataAtLoss_)
          << "a command was written after the message";
      const std::string last = CommandText(zataAtLoss_);
      EXPECT_TRUE(last != "a" && last != "l0" && last != "Z")
          << "exit command \"" << last << "\" after a lost instrument";
    } else if (diaryBoxes) {
      s.end = Session::DiaryMessage;
    }
    if (s.end != Session::Lost) {
      EXPECT_TRUE(started_) << "no message, yet the start failed";
    }

    s.calls = plat::fault::CallsAny();
    for (int k = 0; k < static_cast<int>(plat::fault::Call::Count); ++k)
      s.perKind[k] = plat::fault::Calls(static_cast<plat::fault::Call>(k));
    s.diary = ReadFile(diaryPath_, &s.diaryExists);
    if (s.diaryExists && !s.diary.empty()) s.lastRecords = reliability::CheckDiary(s.diary).records;
    lastCommand_ = CommandText(ReadFile(dir_ + "/ZATA.TXT"));

    plat::SetVolumeOverride(nullptr);
    plat::SetClockOverride(nullptr);
    plat::SetSleepCap(0);
    plat::fault::Reset();
    app_.reset();
    return s;
  }

  std::string LastCommand() const { return lastCommand_; }

 private:
  void WriteBlock(const std::string& items) {
    std::string block = items;
    block.resize(512, ' ');
    const std::string tmp = dir_ + "/DATA.TMP";
    std::ofstream(tmp, std::ios::binary) << block;
    ASSERT_EQ(std::rename(tmp.c_str(), (dir_ + "/DATA.TXT").c_str()), 0);
  }

  static std::string CommandText(const std::string& block) {
    if (block.size() < 12 || block.compare(0, 12, "COMMANDLINE:") != 0) return "";
    std::string text = block.substr(12, block.find('\0', 12) - 12);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
  }

  int DeliverEvents() {
    const std::vector<wnd::UiEvent> events = fake::TakeEvents();
    for (wnd::UiEvent ev : events) OnUiEvent(*app_, ev);
    return static_cast<int>(events.size());
  }

  void WaitForPollWorker(const char* step) {
    AppContext& app = *app_;
    if (app.link.shutDown || !app.link.worker.started) return;
    if (!WaitUntil([&] { return app.link.flags.pollRequested.load() == 0; }))
      ADD_FAILURE() << "the poll exchange after \"" << step << "\" never finished";
  }

  // The invariants that hold between any two user actions.
  void CheckAfterStep(const std::string& step, std::size_t boxesBefore) {
    SCOPED_TRACE("after step \"" + step + "\"");
    AppContext& app = *app_;
    fake::Window& w = fake::W();
    if (!lossSeen_) {
      for (const auto& b : w.boxes) {
        if (b.text == "No connected device") {
          lossSeen_ = true;
          zataAtLoss_ = ReadFile(dir_ + "/ZATA.TXT");
          EXPECT_TRUE(w.closed) << "the window stayed open after the lost-instrument message";
        }
      }
    }
    bool exists = false;
    const std::string bytes = ReadFile(diaryPath_, &exists);
    const bool clearStep = step == "clear", chooseStep = step.compare(0, 12, "choose diary") == 0;
    bool open, needsRepair;
    int32_t count;
    {
      std::lock_guard<std::mutex> g(app.diary.lock);
      open = app.diary.diaryFile != plat::kNoFile;
      needsRepair = app.diary.tail.needsRepair;
      count = app.diary.recordCount;
    }

    // The diary as the next append or choice will see it: the file itself
    // when it is whole, or what stays of it once a torn piece of this
    // program's own writes is taken away. A torn piece is allowed only
    // while the program knows of it: the diary (open, or closed at the end)
    // is marked for repair, or a message said the file ends in an
    // unfinished piece.
    std::string view = bytes;
    const DiaryScan scan = ScanDiaryBytes(bytes);
    const bool torn = exists && !bytes.empty() && !reliability::CheckDiary(bytes).ok &&
                      scan.content == DiaryContent::Unfinished;
    if (torn && scan.goodSize > 0)
      view =
          bytes.substr(0, static_cast<std::size_t>(scan.goodSize) - kClosingTagsLen) + kClosingTags;
    else if (torn) // the front of a new diary: the choice writes the whole one
      for (int language : {0, 1})
        if (EmptyDiary(language).compare(0, bytes.size(), bytes) == 0) view = EmptyDiary(language);

    // Each diary message answers the action that met the failure; a failed
    // record is told once per streak of failures, a streak ending with a
    // record that reached the file, a clear that worked or a new choice.
    int records = -1;
    if (exists && !view.empty()) {
      const reliability::DiaryShape shape = reliability::CheckDiary(view);
      if (shape.ok) records = shape.records;
    }
    // (A diary chosen anew starts a streak of its own.)
    if (records > lastRecords_ || (clearStep && records == 0) || (chooseStep && open))
      failuresInStreak_ = 0;
    for (std::size_t i = boxesBefore; i < w.boxes.size(); ++i) {
      DiaryBox kind;
      if (!DiaryBoxKind(w.boxes[i].text, &kind)) continue;
      if (kind == DiaryBox::WriteFailed) {
        EXPECT_LE(++failuresInStreak_, 1)
            << "a failed record was told more than once in one streak";
      } else if (kind == DiaryBox::Choose) {
        EXPECT_TRUE(chooseStep) << "a message about choosing the file outside the choice";
      } else {
        EXPECT_TRUE(clearStep) << "a message about clearing outside the clear";
      }
      CheckMessageIsTrue(w.boxes[i].utf8, bytes, exists);
    }
    if (torn && !diaryDamagedTold_) {
      EXPECT_TRUE(needsRepair || (!open && unfinishedTold_))
          << "the diary ends in a torn piece the program does not know of\n"
          << bytes;
    }
    if (diaryDamagedTold_) return; // the user was told the file is lost to the program

    if (!exists) {
      EXPECT_FALSE(diarySeen_) << "the diary file vanished";
      return;
    }
    diarySeen_ = true;
    bool diaryBox = false;
    for (const auto& b : w.boxes) diaryBox |= b.kind == wnd::BoxKind::WarningOk;
    if (view.empty()) {
      // Only a refused choice or a clear whose header failed leaves it empty, and says so.
      EXPECT_TRUE(diaryBox) << "the diary is empty and nobody was told";
      EXPECT_TRUE(clearStep || chooseStep || lastDiary_.empty())
          << "the diary was emptied outside a choice or clear";
      lastDiary_.clear();
      lastRecords_ = 0;
      return;
    }
    const reliability::DiaryShape shape = reliability::CheckDiary(view);
    EXPECT_TRUE(shape.ok) << shape.problem << "\n" << bytes;
    // Nothing that was on disk goes, except by a clear: the rows before the
    // closing tags stay as they were.
    if (!clearStep && !lastDiary_.empty()) {
      const std::string kept = lastDiary_.substr(0, lastDiary_.size() - kClosingTagsLen);
      EXPECT_EQ(view.compare(0, kept.size(), kept), 0)
          << "rows already written were lost or changed\nbefore:\n"
          << lastDiary_ << "\nafter:\n"
          << bytes;
    }
    lastDiary_ = view;
    lastRecords_ = shape.ok ? shape.records : lastRecords_;
    if (open) {
      EXPECT_EQ(count, shape.records) << "count and file disagree";
      EXPECT_EQ(w.controls[kIdRecordCount].text, std::to_string(shape.records))
          << "shown count is stale";
    }
  }

  // What a diary message says of the file holds for the file as it is now.
  void CheckMessageIsTrue(const std::string& utf8, const std::string& bytes, bool exists) {
    using fixedtext::DiaryMsg;
    for (int m = 0; m <= static_cast<int>(DiaryMsg::ClearDamaged); ++m) {
      const DiaryMsg msg = static_cast<DiaryMsg>(m);
      bool match = false;
      for (int language : {0, 1})
        for (const std::string& path : {diaryPath_, std::string()})
          match |= fixedtext::DiaryProblem(msg, language, path) == utf8;
      if (!match) continue;
      const DiaryContent now = ScanDiaryBytes(bytes).content;
      switch (msg) {
        case DiaryMsg::CannotOpen:
        case DiaryMsg::CannotRead:
        case DiaryMsg::NotADiary:
        case DiaryMsg::CannotPrepare:
        case DiaryMsg::ClearUnchanged:
          EXPECT_EQ(bytes, bytesAtStepStart_) << "the message says the file was not changed:\n"
                                              << utf8;
          break;
        case DiaryMsg::ClearEmptied:
          EXPECT_TRUE(exists && bytes.empty()) << "the message says the file was left empty:\n"
                                               << utf8;
          break;
        case DiaryMsg::LeftUnfinished:
        case DiaryMsg::ClearUnfinished:
          EXPECT_TRUE(now == DiaryContent::Unfinished || now == DiaryContent::Diary)
              << "the message says the next choice completes the file:\n"
              << utf8 << "\n"
              << bytes;
          unfinishedTold_ = true;
          break;
        case DiaryMsg::LeftDamaged:
        case DiaryMsg::ClearDamaged:
          // It says the file may be damaged: from here on nothing is promised of it.
          diaryDamagedTold_ = true;
          break;
        case DiaryMsg::WriteFailed:
        case DiaryMsg::NoPeriodicRecords: break;
      }
      return;
    }
    ADD_FAILURE() << "a diary message of no known text: " << utf8;
  }

  testutil::TempDir temp_{"rel"};
  const std::string dir_ = temp_.str();
  std::string diaryPath_;
  std::vector<plat::FakeVolume> volumes_;
  std::unique_ptr<AppContext> app_;
  bool started_ = false;
  bool lossSeen_ = false;
  std::string zataAtLoss_; // the command file as the lost-instrument message found it
  std::string lastCommand_;
  bool diarySeen_ = false;
  std::string lastDiary_; // the diary at the end of the previous step
  int lastRecords_ = 0;
  int failuresInStreak_ = 0; // failed-record messages since the last record that was written
  std::string bytesAtStepStart_; // the diary file when the step began
  bool unfinishedTold_ =
      false; // a message said the diary ends in a piece the next choice completes
  bool diaryDamagedTold_ = false; // a message said the diary is no longer one
};

// The clean session is what the sweeps' sessions are measured against.
struct CleanRun {
  Session s;
  std::string lastCommand;
};

inline const CleanRun& Clean() {
  static CleanRun c = [] {
    CleanRun r;
    ScriptedSession session;
    r.s = session.Run(0, Outcome::Pass);
    r.lastCommand = session.LastCommand();
    return r;
  }();
  return c;
}

// The step of the clean session in which its nth seam call falls.
inline std::string StepOf(const Session& clean, long n) {
  for (std::size_t i = 0; i < clean.stepEnds.size(); ++i)
    if (n <= clean.stepEnds[i]) return clean.stepNames[i];
  return "after the last step";
}
// The index of the step in which the clean session's nth seam call, or its
// nth call of one kind, falls (the number of steps: after the last one).
inline int StepIndexOf(const Session& clean, long n) {
  std::size_t i = 0;
  while (i < clean.stepEnds.size() && n > clean.stepEnds[i]) ++i;
  return static_cast<int>(i);
}
inline int StepIndexOf(const Session& clean, plat::fault::Call kind, long n) {
  std::size_t i = 0;
  while (i < clean.stepKindEnds.size() && n > clean.stepKindEnds[i][static_cast<int>(kind)]) ++i;
  return static_cast<int>(i);
}
inline long StepStart(const Session& clean, const std::string& name) {
  for (std::size_t i = 0; i < clean.stepNames.size(); ++i)
    if (clean.stepNames[i] == name) return i == 0 ? 0 : clean.stepEnds[i - 1];
  return -1;
}

} // namespace reliability
