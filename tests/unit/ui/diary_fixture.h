// Shared set-up of the diary operation tests: a temp folder of real files,
// the in-memory window, a fixed clock and an instrument status to record.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "diary/format.h"
#include "link/mode.h"
#include "tests/unit/diary/diary_bytes.h"
#include "tests/unit/diary/diary_oracle.h"
#include "ui/diary_group.h"
#include "platform/clock.h"
#include "platform/fault.h"
#include "platform/testing.h"
#include "tests/fake/fake_window.h"
#include "tests/unit/test_files.h"
#include "ui/app.h"
#include "ui/controls.h"
#include "text/texts.h"
#include "ui/window_logic.h"

namespace diarytest {

using testutil::ReadFile;

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Polls a condition until it holds or a generous deadline passes.
inline bool WaitFor(const std::function<bool()>& cond, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class DiaryFixture : public testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    plat::fault::Reset();
    clock_ = plat::LocalTime{2024, 2, 3, 9, 5, 7};
    plat::SetClockOverride(&clock_);
    ctx_ = std::make_unique<AppContext>();
    ctx_->deviceTitle = kTitle;
    SetStatus(1);
    PrepareDiaryControls(ctx());
  }

  void TearDown() override {
    StopAutoRecordWorker(ctx());
    CloseDiary(ctx());
    ctx_.reset();
    plat::SetClockOverride(nullptr);
    plat::fault::Reset();
  }

  AppContext& ctx() { return *ctx_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // A gamma reading in the given language.
  void SetStatus(int language) {
    ctx().link.status.Update([&](InstrumentStatus& s) {
      s.language = language;
      s.mode = ModeCode(Mode::Gamma);
      s.dose = 12.3;
      s.measureTime = 754;
      s.doseRate = 0.14;
      s.statError = 12.2;
    });
  }
  int Language() { return ctx().link.status.Snapshot().language; }

  // The row the next record numbered n gets with the fixed clock and status.
  std::string Row(int n, int alarm = 0) {
    return RecordRow(n, ctx().link.status.Snapshot(), alarm, clock_);
  }

  // A ready diary file with the given rows, as this program would have made it.
  std::string MakeDiary(const std::string& name, int normalRows, int alarmRows) {
    std::string s =
        WithoutClosing(EmptyDiary(Language())) + TitleRow(EscapeTitle(ctx().deviceTitle));
    int n = 0;
    for (int i = 0; i < normalRows; ++i) s += Row(++n, 0);
    for (int i = 0; i < alarmRows; ++i) s += Row(++n, 1);
    s += kClosing;
    WriteFile(Path(name), s);
    return Path(name);
  }

  void Choose(const std::string& path) {
    fake::W().fileDialogAnswers.push_back(path);
    ChooseDiary(ctx());
  }

  int32_t Count() {
    std::lock_guard<std::mutex> g(ctx().diary.lock);
    return ctx().diary.recordCount;
  }
  bool FileOpen() {
    std::lock_guard<std::mutex> g(ctx().diary.lock);
    return ctx().diary.diaryFile != plat::kNoFile;
  }
  std::string Text(int id) { return fake::W().controls[id].text; }
  bool Enabled(int id) { return fake::W().controls[id].enabled; }
  size_t Boxes() { return fake::W().boxes.size(); }

  // Ticks or unticks a check box as the user would and hands the click on.
  void Click(int id, bool checked) {
    wnd::SetCheck(id, checked);
    EXPECT_TRUE(HandleDiaryCommand(ctx(), id, kBnClicked));
  }
  void TypePeriod(const std::string& text, int code) {
    fake::W().controls[kIdPeriod].text = text;
    EXPECT_TRUE(HandleDiaryCommand(ctx(), kIdPeriod, code));
  }

  plat::LocalTime clock_;
  testutil::TempDir temp_{"diaryops"};
  const std::string dir_ = temp_.str();
  std::unique_ptr<AppContext> ctx_;
};

} // namespace diarytest
