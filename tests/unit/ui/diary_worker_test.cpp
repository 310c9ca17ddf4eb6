// The periodic-record worker and appends from two threads. Every wait is for
// a condition with a generous deadline; no test depends on how long it took.
#include "tests/unit/ui/diary_fixture.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "diary/testing.h"

namespace {
using namespace diarytest;
using plat::fault::Call;

class DiaryWorker : public DiaryFixture {
 protected:
  void SetUp() override {
    DiaryFixture::SetUp();
    probe_ = std::make_unique<DiaryWorkerProbe>(ctx().diary);
    SetDiaryWorkerProbe(probe_.get());
  }
  void TearDown() override {
    DiaryFixture::TearDown(); // the worker is joined
    SetDiaryWorkerProbe(nullptr);
  }
  long Looks() { return probe_->looks.load(); }
  // Delivers what the worker posted, as the UI thread's message loop does;
  // gives how many of each kind arrived.
  int Pump(int* failures = nullptr) {
    int counts = 0;
    for (wnd::UiEvent ev : fake::TakeEvents()) {
      if (ev == wnd::UiEvent::DiaryCountChanged) ++counts;
      if (ev == wnd::UiEvent::DiaryWriteFailed && failures) ++*failures;
      OnDiaryUiEvent(ctx(), ev);
    }
    return counts;
  }
  bool SeenEveryChange() {
    long changes;
    {
      std::lock_guard<std::mutex> g(ctx().diary.wakeLock);
      changes = ctx().diary.changes;
    }
    return probe_->changesSeen.load() == changes && Looks() > 0;
  }

 private:
  std::unique_ptr<DiaryWorkerProbe> probe_;
};
using DiaryConcurrent = DiaryWorker;

// With nothing due the worker sleeps until something changes, instead of
// looking at its conditions again and again; the tick of 40002 still gives
// the first record at once.
TEST_F(DiaryWorker, IdleWorkerSleepsUntilAChange) {
  const std::string path = Path("sleep.html");
  Choose(path);
  StartAutoRecordWorker(ctx());
  TypePeriod("5", kEnChange); // not ticked yet: nothing due
  ASSERT_TRUE(WaitFor([&] { return SeenEveryChange(); }));
  const long looks = Looks();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(Looks(), looks) << "the idle worker woke with nothing changed";
  EXPECT_EQ(Count(), 0);

  Click(kIdAutoRecord, true);
  ASSERT_TRUE(WaitFor([&] { return Count() == 1; }));
  // Unticked during the 5 s wait, it goes back to sleep once the wait is cut.
  Click(kIdAutoRecord, false);
  TypePeriod("0", kEnKillFocus);
  ASSERT_TRUE(WaitFor([&] { return SeenEveryChange() && Looks() > looks; }));
  StopAutoRecordWorker(ctx());
  EXPECT_EQ(Count(), 1);
}

// A worker thread the system will not start is a message, not an abort: the
// program goes on without periodic records, and the other records work.
TEST_F(DiaryWorker, WorkerThatCannotStartIsAMessageAndTheProgramGoesOn) {
  const std::string path = Path("nothread.html");
  Choose(path);
  plat::fault::FailNth(Call::StartThread, 1);
  StartAutoRecordWorker(ctx());
  ASSERT_EQ(Boxes(), 1u);
  EXPECT_EQ(fake::W().boxes[0].kind, wnd::BoxKind::WarningOk);
  EXPECT_NE(fake::W().boxes[0].utf8.find("Periodic records could not be started"),
            std::string::npos)
      << fake::W().boxes[0].utf8;
  EXPECT_FALSE(ctx().diary.worker.joinable());

  TypePeriod("1", kEnChange);
  Click(kIdAutoRecord, true); // ticked: nothing to do it, and nothing breaks
  RecordNow(ctx());
  EXPECT_EQ(Count(), 1);
  Click(kIdAutoRecord, false);
  StopAutoRecordWorker(ctx()); // with no thread to join
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(Boxes(), 1u);
}

TEST_F(DiaryWorker, FirstRecordAtOnceThenThePeriodIsReadAgain) {
  const std::string path = Path("periodic.html");
  Choose(path);
  const std::string empty = ReadFile(path);
  StartAutoRecordWorker(ctx());
  TypePeriod("100", kEnChange);
  Click(kIdAutoRecord, true);

  // The first record follows the tick, not the period.
  ASSERT_TRUE(WaitFor([&] { return Count() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return ctx().diary.secondsLeft.load() > 50; })) << "waiting 100 s";
  EXPECT_TRUE(WaitFor([&] { return Pump() > 0; }));
  EXPECT_EQ(Text(kIdRecordCount), "1");
  EXPECT_EQ(Boxes(), 0u);

  // Leaving the field with 0 ends the 100 s wait; the new period 1 then
  // gives records long before the old wait would have run out, one a second
  // (never faster; a loaded machine may make them later).
  TypePeriod("0", kEnKillFocus);
  TypePeriod("1", kEnChange);
  std::vector<std::chrono::steady_clock::time_point> made;
  int32_t last = Count();
  ASSERT_TRUE(WaitFor([&] {
    const int32_t now = Count();
    if (now != last) made.push_back(std::chrono::steady_clock::now());
    last = now;
    return now >= 4;
  })) << "the 100 s wait was not cut short";
  for (size_t i = 1; i < made.size(); ++i)
    EXPECT_GE(std::chrono::duration<double>(made[i] - made[i - 1]).count(), 0.9)
        << "record " << i + 1 << " came sooner than the 1 s period after the one before";
  ASSERT_GE(made.size(), 2u);

  // An edit without leaving the field takes effect with the next record.
  TypePeriod("200", kEnChange);
  ASSERT_TRUE(WaitFor([&] { return ctx().diary.secondsLeft.load() > 100; }));
  // (The wait is set just before that record is made: the count is taken
  // once the worker has ended.)
  StopAutoRecordWorker(ctx());
  const int32_t n = Count();
  EXPECT_GE(n, 3);
  Pump();
  EXPECT_EQ(Text(kIdRecordCount), std::to_string(n));
  std::string expected = WithoutClosing(empty);
  for (int i = 1; i <= n; ++i) expected += Row(i);
  EXPECT_EQ(ReadFile(path), expected + kClosing);
}

TEST_F(DiaryWorker, NoRecordsWithoutAPeriodOrADiary) {
  StartAutoRecordWorker(ctx());
  TypePeriod("1", kEnChange);
  Click(kIdAutoRecord, true); // ticked, but no diary yet
  TypePeriod("abc", kEnChange);
  const std::string path = Path("idle.html");
  Choose(path); // a diary, but no period
  const std::string empty = ReadFile(path);
  // Every change wakes the worker: once it has looked at the last one it
  // has seen the present conditions, and gone back to sleep.
  ASSERT_TRUE(WaitFor([&] { return SeenEveryChange(); }));
  EXPECT_EQ(ctx().diary.secondsLeft.load(), 0u);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(ReadFile(path), empty);

  TypePeriod("1", kEnChange);
  ASSERT_TRUE(WaitFor([&] { return Count() >= 1; }));
  Click(kIdAutoRecord, false);
  StopAutoRecordWorker(ctx());
  EXPECT_TRUE(fake::W().boxes.empty());
}

TEST_F(DiaryWorker, StopEndsALongWaitAndTheWorkerLeavesTheFileAlone) {
  const std::string path = Path("stop.html");
  Choose(path);
  StartAutoRecordWorker(ctx());
  TypePeriod("3600", kEnChange);
  Click(kIdAutoRecord, true);
  // The first record is made and the hour's wait under way (the wait alone is
  // also set while the worker is still idle, before the tick reached it).
  ASSERT_TRUE(WaitFor([&] { return Count() == 1 && ctx().diary.secondsLeft.load() > 1000; }));
  StopAutoRecordWorker(ctx()); // returns although an hour is left
  EXPECT_FALSE(ctx().diary.worker.joinable());
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(Count(), 1);

  // Started again, it records into the open diary; once the diary is closed
  // it writes nothing.
  StartAutoRecordWorker(ctx());
  TypePeriod("1", kEnKillFocus);
  ASSERT_TRUE(WaitFor([&] { return Count() >= 2; }));
  CloseDiary(ctx());
  const std::string closed = ReadFile(path);
  const int32_t n = Count();
  StopAutoRecordWorker(ctx());
  EXPECT_EQ(ReadFile(path), closed);
  EXPECT_EQ(Count(), n);
  EXPECT_GT(closed.size(), bytes.size());
  EXPECT_EQ(ClassifyDiary(closed), DiaryContent::Diary);
}

TEST_F(DiaryWorker, FailuresAreHandedToTheUiThreadOncePerStreak) {
  const std::string path = Path("failing.html");
  Choose(path);
  const std::string empty = ReadFile(path);
  plat::fault::FailFrom(Call::WriteAt, 1);
  StartAutoRecordWorker(ctx());
  TypePeriod("1", kEnChange);
  Click(kIdAutoRecord, true);
  // Three failed appends at least (each is a write and the put-back).
  ASSERT_TRUE(WaitFor([&] { return plat::fault::Calls(Call::WriteAt) >= 6; }));
  EXPECT_EQ(Boxes(), 0u); // the worker never shows a box itself
  int failures = 0;
  EXPECT_EQ(Pump(&failures), 0);
  EXPECT_EQ(failures, 1);
  ASSERT_EQ(Boxes(), 1u);
  EXPECT_NE(fake::W().boxes[0].text.find("could not be written to the diary"), std::string::npos);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(ReadFile(path), empty);

  plat::fault::Reset(); // the disk has room again
  ASSERT_TRUE(WaitFor([&] { return Count() >= 1; }));
  int counted = 0;
  ASSERT_TRUE(WaitFor([&] { return (counted += Pump(&failures)) > 0; }));
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(ReadFile(path).substr(0, empty.size() - kClosing.size() + Row(1).size()),
            WithoutClosing(empty) + Row(1));

  plat::fault::FailFrom(Call::WriteAt, 1); // a new streak is reported again
  ASSERT_TRUE(WaitFor([&] {
    Pump(&failures);
    return failures == 2;
  }));
  StopAutoRecordWorker(ctx());
  Pump(&failures);
  EXPECT_EQ(failures, 2);
  EXPECT_EQ(Boxes(), 2u);
}

// The UI thread's records and the worker's fall due together: every row must
// be whole and the numbers must run on without a gap or a repeat.
TEST_F(DiaryConcurrent, AppendsFromTwoThreadsGiveWholeRowsInSequence) {
  const std::string path = Path("both.html");
  Choose(path);
  const std::string empty = ReadFile(path);
  StartAutoRecordWorker(ctx());
  TypePeriod("1", kEnChange);

  // The test thread holds the lock while the worker's first append and the
  // button's fall due, so both wait for it and go at the same moment; after
  // that the button keeps writing while the worker records each second. The
  // thread "ui" is the only one that touches the window meanwhile.
  int workerRecords = 0;
  std::thread ui;
  {
    std::lock_guard<std::mutex> held(ctx().diary.lock);
    Click(kIdAutoRecord, true);
    ui = std::thread([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (workerRecords < 3 && std::chrono::steady_clock::now() < deadline) {
        RecordNow(ctx());
        workerRecords += Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ui.join();
  StopAutoRecordWorker(ctx());
  workerRecords += Pump();
  ASSERT_GE(workerRecords, 3);

  const int32_t n = Count();
  std::string expected = WithoutClosing(empty);
  for (int i = 1; i <= n; ++i) expected += Row(i);
  expected += kClosing;
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(bytes.size(), expected.size());
  EXPECT_TRUE(bytes == expected) << "rows are torn, repeated or out of order";
  EXPECT_EQ(CountRecords(bytes), n);
  EXPECT_EQ(Text(kIdRecordCount), std::to_string(n));
}

} // namespace
