// The three threads of the program at full tilt, together: the poll worker
// against an instrument that rewrites its data file all the time, the UI
// thread ticking, refreshing, sending commands and writing records, and the
// auto-record worker appending every second, with crossing records whenever
// the alarm comes or goes. Built under ThreadSanitizer this is the race
// check; in every build it checks that no record is lost or numbered twice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/diary_group.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/testing.h"
#include "tests/fake/fake_window.h"
#include "tests/unit/reliability/diary_check.h"
#include "tests/unit/test_files.h"
#include "ui/app.h"
#include "ui/controls.h"
#include "ui/window_logic.h"

namespace {

using testutil::ReadFile;

// An instrument that never stops: a new status block every couple of
// milliseconds, the dose rate swinging across the threshold, the language
// flipping now and then, the dose and measuring time counting up.
class BusyInstrument {
 public:
  explicit BusyInstrument(std::string dir) : dir_(std::move(dir)) { Write(0); }
  ~BusyInstrument() { Stop(); }
  void Start() {
    thread_ = std::thread([this] {
      for (long i = 1; !stop_.load(); ++i) {
        Write(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long blocks() const { return blocks_.load(); }

 private:
  void Write(long i) {
    // Calm for the first blocks, so the window starts without an alarm.
    const bool alarm = i > 0 && (i / 40) % 2 == 1;
    const int language = (i / 300) % 2 == 0 ? 1 : 0;
    char items[256];
    std::snprintf(items, sizeof items,
                  "Q%d,S1,y3,M815,C5,d%s,D%ld.5,T%ld,x%ld.2,t%02ld,%02ld,00,u03,02,24,Z", language,
                  alarm ? "9.75" : "0.25", i, 600 + i, i % 50, (i / 60) % 24, i % 60);
    std::string block = items;
    block.resize(512, ' ');
    const std::string tmp = dir_ + "/DATA.TMP";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << block;
    }
    // Whole blocks only, as the instrument's own firmware presents them.
    std::rename(tmp.c_str(), (dir_ + "/DATA.TXT").c_str());
    ++blocks_;
  }

  std::string dir_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<long> blocks_{0};
};

class ConcurrentSession : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    plat::fault::Reset();
    diary_ = dir_ + "/diary.html";
    volumes_ = {{dir_, true}};
    plat::SetVolumeOverride(&volumes_);
    instrument_ = std::make_unique<BusyInstrument>(dir_);
    app_ = std::make_unique<AppContext>();
    WireLifecycle(*app_);
  }
  void TearDown() override {
    if (app_ && !app_->link.shutDown) OnClose(*app_);
    instrument_.reset();
    app_.reset();
    plat::SetVolumeOverride(nullptr);
  }

  // One burst of the UI thread's work while both workers run; counts what
  // it knows was appended: its own records and the alarm changes it saw.
  void Burst(int iterations) {
    AppContext& app = *app_;
    for (int i = 0; i < iterations; ++i) {
      OnTimer(app);
      const int alarm = app.alarm.lastAlarmState;
      if (alarm != lastAlarm_) ++crossings_;
      lastAlarm_ = alarm;
      if (i % 3 == 0) {
        OnCommand(app, kIdDiaryWrite, kBnClicked);
        ++recordNow_;
      }
      switch (i % 20) {
        case 5:
          wnd::ComboSetSel(kIdModeList, i % 40 == 5 ? 2 : 1);
          OnCommand(app, kIdModeList, kCbnSelChange);
          break;
        case 10:
          OnCommand(app, kIdThreshold, kEnSetFocus);
          wnd::SetItemText(kIdThreshold, i % 40 == 10 ? "4.5" : "6");
          OnCommand(app, kIdThreshold, kEnKillFocus);
          break;
        case 15: OnCommand(app, kIdSync, kBnClicked); break;
        case 19:
          wnd::SetCheck(kIdBackground, !wnd::GetCheck(kIdBackground));
          OnCommand(app, kIdBackground, kBnClicked);
          break;
      }
      if (i % 2 == 1) {
        // The user retypes the period: "0" on leaving the field ends the
        // worker's wait, "1" typed again starts the next record at once, so
        // the worker appends every few milliseconds, as often as the UI does.
        wnd::SetItemText(kIdPeriod, "0");
        OnCommand(app, kIdPeriod, kEnKillFocus);
        wnd::SetItemText(kIdPeriod, "1");
        OnCommand(app, kIdPeriod, kEnChange);
      }
      TakeWorkerEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }

  void TakeWorkerEvents() {
    for (wnd::UiEvent ev : fake::TakeEvents()) {
      if (ev == wnd::UiEvent::DiaryCountChanged) ++workerRecords_;
      if (ev == wnd::UiEvent::DiaryWriteFailed) ++workerFailures_;
      OnUiEvent(*app_, ev);
    }
  }

  int32_t Count() {
    std::lock_guard<std::mutex> g(app_->diary.lock);
    return app_->diary.recordCount;
  }

  // Every append made since the last clear is in the file, numbered in turn.
  void ExpectEveryRecordKept(const char* when) {
    SCOPED_TRACE(when);
    const std::string bytes = ReadFile(diary_);
    const reliability::DiaryShape shape = reliability::CheckDiary(bytes);
    ASSERT_TRUE(shape.ok) << shape.problem;
    EXPECT_EQ(workerFailures_, 0);
    EXPECT_EQ(shape.records, recordNow_ + crossings_ + workerRecords_)
        << recordNow_ << " records now, " << crossings_ << " crossings, " << workerRecords_
        << " periodic";
    EXPECT_EQ(Count(), shape.records);
    EXPECT_GT(crossings_, 0); // the alarm came and went while records were written
    EXPECT_GT(workerRecords_, 0); // and the periodic worker wrote in between
    EXPECT_GT(recordNow_, 0);
    std::printf("%s: %d rows = %d records now + %d crossings + %d periodic\n", when, shape.records,
                recordNow_, crossings_, workerRecords_);
  }

  testutil::TempDir temp_{"threads"};
  const std::string dir_ = temp_.str();
  std::string diary_;
  std::vector<plat::FakeVolume> volumes_;
  std::unique_ptr<BusyInstrument> instrument_;
  std::unique_ptr<AppContext> app_;
  int recordNow_ = 0, crossings_ = 0, workerRecords_ = 0, workerFailures_ = 0;
  int lastAlarm_ = 0;
};

TEST_F(ConcurrentSession, ThreadsShareTheLinkAndTheDiaryWithoutLosingARecord) {
  AppContext& app = *app_;
  ASSERT_TRUE(OnInitDialog(app));
  instrument_->Start();
  lastAlarm_ = app.alarm.lastAlarmState;
  ASSERT_EQ(app.alarm.alarmChanged, 0); // the start is calm: every later change is a crossing row

  fake::W().fileDialogAnswers.push_back(diary_);
  OnCommand(app, kIdDiaryChoose, kBnClicked);
  ASSERT_EQ(app.diary.diaryReady.load(), 1);
  wnd::SetCheck(kIdCrossing, true);
  OnCommand(app, kIdCrossing, kBnClicked);
  wnd::SetItemText(kIdPeriod, "1"); // the shortest period the worker has
  wnd::SetCheck(kIdAutoRecord, true);
  OnCommand(app, kIdAutoRecord, kBnClicked);

  Burst(600);
  // The worker is stopped and joined so that the count can be settled.
  StopAutoRecordWorker(app);
  TakeWorkerEvents();
  ExpectEveryRecordKept("before the clear");

  OnCommand(app, kIdDiaryClear, kBnClicked); // answered Yes
  EXPECT_EQ(Count(), 0);
  recordNow_ = crossings_ = workerRecords_ = 0;
  StartAutoRecordWorker(app);
  Burst(600);

  OnClose(app);
  EXPECT_FALSE(app.link.worker.thread.joinable());
  EXPECT_FALSE(app.diary.worker.joinable());
  TakeWorkerEvents();
  ExpectEveryRecordKept("after the close");
  EXPECT_TRUE(fake::W().boxes.size() == 1 && fake::W().boxes[0].kind == wnd::BoxKind::InfoYesNo)
      << "only the clear question was shown";
  EXPECT_GT(instrument_->blocks(), 100);
  std::printf("instrument blocks %ld\n", instrument_->blocks());
}

} // namespace
