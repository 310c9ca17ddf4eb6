// A whole session of the program against an instrument drive in a temporary
// folder: start, polls and refreshes, commands, a diary with records of every
// kind, clearing, close. The clean session is run once to count its seam
// calls; then every one of those calls is made to fail (and, separately, to
// come up short) in a session of its own. Whatever fails, the session must end
// in one of the ways the program knows: normally, with the lost-instrument
// message, or with a diary message; and it must never crash, hang, leave a
// thread running, leak a handle or leave a damaged diary on disk.
//
// The calls of one session happen in a fixed order: the test waits for the
// poll worker (and the auto-record worker) to finish each exchange before the
// next user action, so the Nth call is the same call in every session.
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

#include "diary/ops.h"
#include "platform/clock.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "tests/fake/fake_window.h"
#include "tests/unit/reliability/diary_check.h"
#include "ui/app.h"
#include "ui/controls.h"
#include "ui/texts.h"
#include "ui/window_logic.h"

namespace {

using plat::fault::Outcome;

// Gamma mode, threshold 5 uSv/h; the rate below it, then above it.
constexpr const char* kCalm = "Q1,S1,y3,M815,C5,d0.5,D12.3,T754,x12.2,Z";
constexpr const char* kAlarm = "Q1,S1,y3,M815,C5,d9.5,D12.4,T755,x9.4,Z";
constexpr int kDeadlineSeconds = 10;

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

std::string ReadAll(const std::string& path, bool* exists = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (exists) *exists = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WaitUntil(const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// What one session did, for the sweep's assertions and its summary.
struct Session {
  enum End { Normal, Lost, DiaryMessage } end = Normal;
  long calls = 0;             // seam calls made
  std::vector<long> stepEnds; // CallsAny() after each step
  std::vector<std::string> stepNames;
  std::string diary;          // the diary file at the end
  bool diaryExists = false;
  int lastRecords = -1;       // records in the final diary
  long perKind[static_cast<int>(plat::fault::Call::Count)] = {};
};

class ScriptedSession {
 public:
  ScriptedSession() {
    char tmpl[] = "/tmp/dd-rel-XXXXXX";
    if (mkdtemp(tmpl)) dir_ = tmpl;
    diaryPath_ = dir_ + "/diary.html";
    volumes_ = {{dir_, true}};
  }
  ~ScriptedSession() {
    std::remove((dir_ + "/DATA.TXT").c_str());
    std::remove((dir_ + "/ZATA.TXT").c_str());
    std::remove(diaryPath_.c_str());
    ::rmdir(dir_.c_str());
  }

  // Runs the whole session with the fault table as the caller set it up.
  Session Run(long failAt, Outcome how) {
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
    if (failAt > 0) plat::fault::FailNthAny(failAt, how);

    auto step = [&](const char* name, const std::function<void()>& action) {
      if (fake::W().closed) return; // the program has ended: no more messages arrive
      action();
      WaitForPollWorker(name);
      s.stepEnds.push_back(plat::fault::CallsAny());
      s.stepNames.push_back(name);
      CheckAfterStep(name);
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
      plat::SetCheck(kIdCrossing, true);
      command(kIdCrossing, kBnClicked);
      WriteBlock(kAlarm);
    });
    step("tick", tick);
    step("tick into alarm", tick);
    step("mode", [&] {
      plat::ComboSetSel(kIdModeList, 3);
      command(kIdModeList, kCbnSelChange);
    });
    step("threshold", [&] {
      command(kIdThreshold, kEnSetFocus);
      plat::SetItemText(kIdThreshold, "7.5");
      command(kIdThreshold, kEnKillFocus);
    });
    step("clock hour", [&] {
      command(kIdHour, kEnSetFocus);
      plat::SetItemText(kIdHour, "11");
      command(kIdHour, kEnKillFocus);
    });
    step("clock sync", [&] { command(kIdSync, kBnClicked); });
    step("auto record", [&] {
      plat::SetItemText(kIdPeriod, "60");
      plat::SetCheck(kIdAutoRecord, true);
      const bool ready = app.diary.diaryReady.load() != 0;
      command(kIdAutoRecord, kBnClicked);
      // The worker writes at once and then waits 60 s; it reports either way.
      if (ready && !WaitUntil([&] { return DeliverEvents() > 0; }))
        ADD_FAILURE() << "the auto-record worker never reported its first record";
      plat::SetCheck(kIdAutoRecord, false);
      command(kIdAutoRecord, kBnClicked);
      WriteBlock(kCalm);
    });
    step("tick", tick);
    step("tick out of alarm", tick);
    step("clear", [&] { command(kIdDiaryClear, kBnClicked); });
    step("record after clear", [&] { command(kIdDiaryWrite, kBnClicked); });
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
        EXPECT_EQ(b.kind, plat::BoxKind::InfoOk);
      } else if (b.kind == plat::BoxKind::WarningOk && b.caption == GetUiText(15, 1)) {
        ++diaryBoxes;
      } else if (!(b.kind == plat::BoxKind::InfoYesNo)) {
        ++others;
      }
    }
    EXPECT_EQ(others, 0) << "a message box that is neither a question, the diary's nor the lost instrument's";
    EXPECT_LE(lost, 1) << "the lost-instrument message came more than once";
    EXPECT_LE(lost + diaryBoxes, 1) << "one fault, more than one message";
    if (lost) {
      s.end = Session::Lost;
      EXPECT_EQ(w.boxes.back().text, "No connected device") << "something was shown after the lost-instrument message";
      // No exit sequence after a lost instrument, and nothing written once it was shown.
      EXPECT_EQ(ReadAll(dir_ + "/ZATA.TXT"), zataAtLoss_) << "a command was written after the message";
      const std::string last = CommandText(zataAtLoss_);
      EXPECT_TRUE(last != "a" && last != "l0" && last != "Z") << "exit command \"" << last << "\" after a lost instrument";
    } else if (diaryBoxes) {
      s.end = Session::DiaryMessage;
    }
    if (s.end != Session::Lost) {
      EXPECT_TRUE(started_) << "no message, yet the start failed";
    }

    s.calls = plat::fault::CallsAny();
    for (int k = 0; k < static_cast<int>(plat::fault::Call::Count); ++k)
      s.perKind[k] = plat::fault::Calls(static_cast<plat::fault::Call>(k));
    s.diary = ReadAll(diaryPath_, &s.diaryExists);
    if (s.diaryExists && !s.diary.empty()) s.lastRecords = reliability::CheckDiary(s.diary).records;
    lastCommand_ = CommandText(ReadAll(dir_ + "/ZATA.TXT"));

    plat::SetVolumeOverride(nullptr);
    plat::SetClockOverride(nullptr);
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
    const std::vector<plat::UiEvent> events = fake::TakeEvents();
    for (plat::UiEvent ev : events) OnUiEvent(*app_, ev);
    return static_cast<int>(events.size());
  }

  void WaitForPollWorker(const char* step) {
    AppContext& app = *app_;
    if (app.link.shutDown || !app.link.worker.started) return;
    if (!WaitUntil([&] { return app.link.flags.pollRequested.load() == 0; }))
      ADD_FAILURE() << "the poll exchange after \"" << step << "\" never finished";
  }

  // The invariants that hold between any two user actions.
  void CheckAfterStep(const char* step) {
    SCOPED_TRACE(std::string("after step \"") + step + "\"");
    AppContext& app = *app_;
    fake::Window& w = fake::W();
    if (!lossSeen_) {
      for (const auto& b : w.boxes) {
        if (b.text == "No connected device") {
          lossSeen_ = true;
          zataAtLoss_ = ReadAll(dir_ + "/ZATA.TXT");
          EXPECT_TRUE(w.closed) << "the window stayed open after the lost-instrument message";
        }
      }
    }
    bool exists = false;
    const std::string bytes = ReadAll(diaryPath_, &exists);
    if (!exists) return;
    bool diaryBox = false;
    for (const auto& b : w.boxes) diaryBox |= b.kind == plat::BoxKind::WarningOk;
    if (bytes.empty()) {
      // Only a refused choice or a clear whose header failed leaves it empty, and says so.
      EXPECT_TRUE(diaryBox) << "the diary is empty and nobody was told";
      return;
    }
    const reliability::DiaryShape shape = reliability::CheckDiary(bytes);
    EXPECT_TRUE(shape.ok) << shape.problem << "\n" << bytes;
    std::lock_guard<std::mutex> g(app.diary.lock);
    if (app.diary.diaryFile != plat::kNoFile) {
      EXPECT_EQ(app.diary.recordCount, shape.records) << "count and file disagree";
      EXPECT_EQ(w.controls[kIdRecordCount].text, std::to_string(shape.records)) << "shown count is stale";
    }
  }

  std::string dir_, diaryPath_;
  std::vector<plat::FakeVolume> volumes_;
  std::unique_ptr<AppContext> app_;
  bool started_ = false;
  bool lossSeen_ = false;
  std::string zataAtLoss_; // the command file as the lost-instrument message found it
  std::string lastCommand_;
};

// The clean session is what the sweep's sessions are measured against.
struct CleanRun {
  Session s;
  std::string lastCommand;
};

const CleanRun& Clean() {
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
std::string StepOf(const Session& clean, long n) {
  for (std::size_t i = 0; i < clean.stepEnds.size(); ++i)
    if (n <= clean.stepEnds[i]) return clean.stepNames[i];
  return "after the last step";
}
long StepStart(const Session& clean, const std::string& name) {
  for (std::size_t i = 0; i < clean.stepNames.size(); ++i)
    if (clean.stepNames[i] == name) return i == 0 ? 0 : clean.stepEnds[i - 1];
  return -1;
}

TEST(CleanSession, DoesEverythingTheSweepMeasuresAgainst) {
  const CleanRun& c = Clean();
  ASSERT_FALSE(::testing::Test::HasFailure());
  EXPECT_EQ(c.s.end, Session::Normal);
  EXPECT_EQ(c.lastCommand, "a"); // the exit sequence went out
  ASSERT_TRUE(c.s.diaryExists);
  const reliability::DiaryShape shape = reliability::CheckDiary(c.s.diary);
  ASSERT_TRUE(shape.ok) << shape.problem;
  // Cleared after four records (now, crossing in, periodic, crossing out),
  // then one more: the cleared diary has no title row.
  EXPECT_EQ(shape.records, 1);
  EXPECT_EQ(shape.titles, 0);
  EXPECT_GT(c.s.calls, 60); // polls, commands and diary writes all went through the seams
  static const char* const kKinds[] = {"OpenFile",   "WriteAt",     "ReadAt",     "FileSize",   "Truncate",
                                       "FlushFile",  "CloseFile",   "AllocPages", "ListVolumes", "IsRemovable",
                                       "MessageBox", "FileDialog",  "ShellOpen",  "StartThread"};
  static_assert(sizeof kKinds / sizeof kKinds[0] == static_cast<int>(plat::fault::Call::Count), "one name per kind");
  std::printf("clean session: %ld seam calls in %zu steps:", c.s.calls, c.s.stepEnds.size());
  for (int k = 0; k < static_cast<int>(plat::fault::Call::Count); ++k)
    if (c.s.perKind[k]) std::printf(" %s %ld", kKinds[k], c.s.perKind[k]);
  std::printf("\n");
}

struct SweepParam {
  Outcome how;
  int shard;
};
constexpr int kShards = 8;

class FaultSweep : public ::testing::TestWithParam<SweepParam> {};

// Sessions whose nth call fails, n = shard+1, shard+1+kShards, ...
TEST_P(FaultSweep, EverySeamCallFailing) {
  const CleanRun& c = Clean();
  ASSERT_EQ(c.s.end, Session::Normal);
  const long closeStart = StepStart(c.s, "close");
  const long clearStart = StepStart(c.s, "clear"), clearEnd = StepStart(c.s, "record after clear");
  const long chooseStart = StepStart(c.s, "choose diary"), chooseEnd = StepStart(c.s, "record now");
  int counts[3] = {};
  for (long n = GetParam().shard + 1; n <= c.s.calls; n += kShards) {
    const std::string where = StepOf(c.s, n);
    SCOPED_TRACE("seam call " + std::to_string(n) + " of " + std::to_string(c.s.calls) +
                 (GetParam().how == Outcome::Fail ? " fails" : " comes up short") + ", in step \"" + where + "\"");
    ScriptedSession session;
    const Session s = session.Run(n, GetParam().how);
    ++counts[s.end];
    EXPECT_GE(s.calls, n) << "the fault was never reached";
    if (s.end == Session::Normal && n <= closeStart) {
      // Nobody was told of anything, so the user's data must be what it is
      // without the fault, except where the failed call was the user's
      // dialog: a question that could not be asked, a file dialog that
      // could not open.
      EXPECT_EQ(session.LastCommand(), "a");
      const bool clearStep = n > clearStart && n <= clearEnd;
      const bool chooseStep = n > chooseStart && n <= chooseEnd;
      if (clearStep && s.diary != c.s.diary) {
        EXPECT_EQ(s.lastRecords, 5) << "a clear that did not happen lost or added records";
      } else if (chooseStep && !s.diaryExists) {
        // the dialog failed: no diary, nothing recorded
      } else {
        EXPECT_EQ(s.diaryExists, c.s.diaryExists);
        EXPECT_EQ(s.diary, c.s.diary) << "the diary differs from the clean session's and nobody was told";
      }
    }
    if (::testing::Test::HasFailure()) break; // the first failing call is the one to look at
  }
  std::printf("%s shard %d: %d normal, %d lost instrument, %d diary message\n",
              GetParam().how == Outcome::Fail ? "Fail" : "Short", GetParam().shard, counts[0], counts[1],
              counts[2]);
}

std::vector<SweepParam> AllShards() {
  std::vector<SweepParam> v;
  for (Outcome how : {Outcome::Fail, Outcome::Short})
    for (int i = 0; i < kShards; ++i) v.push_back({how, i});
  return v;
}

INSTANTIATE_TEST_SUITE_P(AllCalls, FaultSweep, ::testing::ValuesIn(AllShards()),
                         [](const ::testing::TestParamInfo<SweepParam>& info) {
                           return std::string(info.param.how == Outcome::Fail ? "Fail" : "Short") + "_" +
                                  std::to_string(info.param.shard);
                         });

} // namespace
