// Control handlers, set-up and close, writing real command blocks into a
// temporary instrument folder.
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "link/mode.h"
#include "platform/clock.h"
#include "platform/drive_lock.h"
#include "platform/testing.h"
#include "tests/unit/ui/ui_fixture.h"
#include "ui/controls.h"

namespace {

using uitest::Cp;

class Handlers : public uitest::WindowTest {
 protected:
  void SetUp() override {
    uitest::WindowTest::SetUp();
    Set([](InstrumentStatus& st) {
      st.language = 1;
      st.mode = ModeCode(Mode::Gamma);
      st.gammaThreshold = 5;
      st.clockHour = 14;
      st.clockMinute = 30;
      st.clockSecond = 7;
      st.clockDay = 9;
      st.clockMonth = 3;
      st.clockYear = 25;
    });
    FirstRefresh();
  }
  fake::Control& C(int id) { return fake::W().controls[id]; }
  // Types into a field the way the user does: focus, text, focus leaves.
  void Type(int id, const std::string& text) {
    EXPECT_TRUE(OnCommand(*app, id, kEnSetFocus));
    C(id).text = text;
    EXPECT_TRUE(OnCommand(*app, id, kEnKillFocus));
  }
};

TEST_F(Handlers, ListsSendTheirSelection) {
  wnd::ComboSetSel(kIdModeList, 3);
  EXPECT_TRUE(OnCommand(*app, kIdModeList, kCbnSelChange));
  EXPECT_EQ(LastCommand(), "S3");
  wnd::ComboSetSel(kIdModeList, 1);
  EXPECT_TRUE(OnCommand(*app, kIdModeList, 7)); // a drop-down, not a choice
  EXPECT_EQ(LastCommand(), "S3");
  EXPECT_TRUE(OnCommand(*app, kIdReset, kBnClicked));
  EXPECT_EQ(LastCommand(), "S1");

  wnd::ComboSetSel(kIdDevicePeriod, 1);
  EXPECT_TRUE(OnCommand(*app, kIdDevicePeriod, kCbnSelChange));
  EXPECT_EQ(LastCommand(), "R1");
  EXPECT_EQ(CommandWrites(), 3);

  // Nothing selected (a negative mode selects no item): nothing to send.
  wnd::ComboSetSel(kIdModeList, -1);
  EXPECT_TRUE(OnCommand(*app, kIdReset, kBnClicked));
  EXPECT_EQ(CommandWrites(), 3);
}

TEST_F(Handlers, ButtonsSendTheirCommands) {
  struct Case {
    int id;
    const char* command;
  } cases[] = {{kIdRussian, "Q0"}, {kIdEnglish, "Q1"}, {kIdDeviceWrite, "V"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_TRUE(OnCommand(*app, c.id, kBnClicked));
    EXPECT_EQ(LastCommand(), c.command);
  }
}

TEST_F(Handlers, SyncWithPcSendsThePcClock) {
  const plat::LocalTime pc{2025, 3, 7, 9, 5, 4};
  plat::SetClockOverride(&pc);
  EXPECT_TRUE(OnCommand(*app, kIdSync, kBnClicked));
  plat::SetClockOverride(nullptr);
  EXPECT_EQ(CommandWrites(), 2);
  EXPECT_EQ(LastCommand(), "t09,05,04\r");
  EXPECT_EQ(Status().clockYear, 25);
  EXPECT_FALSE(app->link.shutDown);
}

TEST_F(Handlers, BackgroundBoxSendsSampleOrOff) {
  Set([](InstrumentStatus& st) { st.backgroundSample = 12.5; });
  C(kIdBackground).checked = true; // the automatic box has toggled
  EXPECT_TRUE(OnCommand(*app, kIdBackground, kBnClicked));
  EXPECT_EQ(LastCommand(), "P12.50000");
  C(kIdBackground).checked = false;
  EXPECT_TRUE(OnCommand(*app, kIdBackground, kBnClicked));
  EXPECT_EQ(LastCommand(), "P0");

  // A failed background send is left to the next poll to notice.
  app->link.link.commandPath = dir + "/gone/ZATA.TXT";
  C(kIdBackground).checked = true;
  EXPECT_TRUE(OnCommand(*app, kIdBackground, kBnClicked));
  EXPECT_TRUE(fake::W().boxes.empty());
  EXPECT_FALSE(app->link.shutDown);
}

TEST_F(Handlers, ConfirmationsAskInTheInstrumentLanguage) {
  struct Case {
    int id, language, answer;
    const char *text, *caption, *command;
  } cases[] = {
      {kIdClearDose, 0, wnd::kAnswerYes, "Сбросить дозу ?", "Подтверждение", "d"},
      {kIdClearDose, 1, wnd::kAnswerNo, "Clear dose ?", "Confirm", nullptr},
      {kIdClearDose, 1, wnd::kAnswerYes, "Clear dose ?", "Confirm", "d"},
      {kIdDeviceClear, 0, wnd::kAnswerNo, "Очистить журнал ?", "Подтверждение", nullptr},
      {kIdDeviceClear, 1, wnd::kAnswerYes, "Clear diary ?", "Confirm", "e"},
      {kIdDeviceClear, 2, wnd::kAnswerYes, "Clear diary ?", "Confirm", "e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::remove((dir + "/ZATA.TXT").c_str());
    fake::W().boxes.clear();
    Set([&](InstrumentStatus& st) { st.language = c.language; });
    fake::W().answers.push_back(c.answer);
    EXPECT_TRUE(OnCommand(*app, c.id, kBnClicked));
    ASSERT_EQ(fake::W().boxes.size(), 1u);
    EXPECT_EQ(fake::W().boxes[0].text, Cp(c.text));
    EXPECT_EQ(fake::W().boxes[0].caption, Cp(c.caption));
    EXPECT_EQ(fake::W().boxes[0].kind, wnd::BoxKind::InfoYesNo);
    EXPECT_EQ(LastCommand(), c.command ? c.command : "");
  }
}

TEST_F(Handlers, ClockFieldEdits) {
  struct Case {
    int id;
    const char* typed;
    const char* timeCommand;
  } cases[] = {
      {kIdHour, "7", "t07,30,00\r"}, // hour: second back to 0
      {kIdMinute, "75", "t14,59,00\r"}, // clamped minute
      {kIdMonth, "5", "t14,30,07\r"}, // date edit keeps the reported second
      {kIdYear, "3x", "t14,30,07\r"}, // atoi: leading digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Set([](InstrumentStatus& st) {
      st.clockHour = 14;
      st.clockMinute = 30;
      st.clockSecond = 7;
    });
    const long before = CommandWrites();
    Type(c.id, c.typed);
    EXPECT_EQ(CommandWrites() - before, 2); // date, then time
    EXPECT_EQ(LastCommand(), c.timeCommand);
    EXPECT_EQ(app->view.clockEditing, 0);
    if (c.id == kIdMinute) {
      EXPECT_EQ(Status().clockMinute, 59); // the record holds the clamp
    }
  }
  EXPECT_EQ(Status().clockMonth, 5);
  EXPECT_EQ(Status().clockYear, 3);

  // Only the first two characters count.
  Type(kIdHour, "123");
  EXPECT_EQ(Status().clockHour, 12);
}

TEST_F(Handlers, ClockFieldFocusSetsEditing) {
  EXPECT_TRUE(OnCommand(*app, kIdDay, kEnSetFocus));
  EXPECT_EQ(app->view.clockEditing, 1);
  EXPECT_TRUE(OnCommand(*app, kIdDay, kEnChange)); // typing: nothing
  EXPECT_EQ(CommandWrites(), 0);
}

// Day 0 goes out as 01; the time command then fails: the instrument is lost.
TEST_F(Handlers, ClockEditWithFailedTimeCommandShutsDownOnce) {
  plat::fault::FailNth(plat::fault::Call::OpenFile, 2);
  Type(kIdDay, "0");
  EXPECT_EQ(LastCommand(), "u25,03,01\r"); // the date got through
  EXPECT_EQ(Status().clockDay, 1);
  EXPECT_EQ(app->view.clockEditing, 0);
  ASSERT_EQ(fake::W().boxes.size(), 1u);
  EXPECT_EQ(fake::W().boxes[0].text, "No connected device");
  EXPECT_EQ(fake::W().boxes[0].caption, "Error");
  EXPECT_EQ(fake::W().closeCount, 1);
}

TEST_F(Handlers, ThresholdCommitSendsClampedValueAndShowsIt) {
  Type(kIdThreshold, "1500");
  EXPECT_EQ(LastCommand(), "C1000.00");
  EXPECT_EQ(C(kIdThreshold).text, "1000.00");
  EXPECT_EQ(app->view.thresholdEditing, 0);

  // Enter: the hidden default button moves the focus to Exit.
  fake::W().focus = kIdThreshold;
  EXPECT_TRUE(OnCommand(*app, kIdEnter, kBnClicked));
  EXPECT_EQ(fake::W().focus, kIdExit);
}

TEST_F(Handlers, ThresholdInUnknownModeSendsNothingAndRestoresTheField) {
  Set([](InstrumentStatus& st) { st.mode = -1; });
  RefreshStatusView(*app);
  const std::string shown = C(kIdThreshold).text;
  EXPECT_TRUE(OnCommand(*app, kIdThreshold, kEnSetFocus));
  EXPECT_EQ(app->view.thresholdEditing, 1);
  C(kIdThreshold).text = "77";
  EXPECT_TRUE(OnCommand(*app, kIdThreshold, kEnKillFocus));
  EXPECT_EQ(CommandWrites(), 0);
  EXPECT_EQ(C(kIdThreshold).text, shown);
  EXPECT_FALSE(app->link.shutDown);
}

TEST_F(Handlers, DiaryButtonTogglesTallAndShort) {
  EXPECT_FALSE(fake::W().tall);
  EXPECT_TRUE(OnCommand(*app, kIdDiaryToggle, kBnClicked));
  EXPECT_TRUE(fake::W().tall);
  EXPECT_TRUE(app->view.windowExpanded);
  EXPECT_TRUE(OnCommand(*app, kIdDiaryToggle, kBnClicked));
  EXPECT_FALSE(fake::W().tall);
  EXPECT_FALSE(app->view.windowExpanded);
}

TEST_F(Handlers, UnknownIdsAreNotHandled) {
  EXPECT_FALSE(OnCommand(*app, 2, kBnClicked)); // IDCANCEL: Escape does nothing
  EXPECT_FALSE(OnCommand(*app, 4242, kBnClicked));
  EXPECT_EQ(CommandWrites(), 0);
  EXPECT_FALSE(fake::W().closed);
}

TEST_F(Handlers, FailedSendShowsTheMessageOnceAndSendsNothingMore) {
  app->link.link.commandPath = dir + "/gone/ZATA.TXT"; // the drive went away
  EXPECT_TRUE(OnCommand(*app, kIdEnglish, kBnClicked));
  ASSERT_EQ(fake::W().boxes.size(), 1u);
  EXPECT_EQ(fake::W().boxes[0].text, "No connected device");
  EXPECT_EQ(fake::W().boxes[0].caption, "Error");
  EXPECT_EQ(fake::W().closeCount, 1);
  EXPECT_FALSE(fake::W().panelCreated); // released on the way out

  // The window is going away: later notifications send and show nothing.
  app->link.link.commandPath = dir + "/ZATA.TXT";
  const long opens = CommandWrites();
  Type(kIdThreshold, "3");
  Type(kIdHour, "3");
  EXPECT_TRUE(OnCommand(*app, kIdDeviceWrite, kBnClicked));
  EXPECT_TRUE(OnCommand(*app, kIdExit, kBnClicked));
  EXPECT_EQ(CommandWrites(), opens);
  EXPECT_EQ(LastCommand(), ""); // no exit commands ever written
  EXPECT_EQ(fake::W().boxes.size(), 1u);
  EXPECT_EQ(fake::W().closeCount, 1);
}

TEST_F(Handlers, ExitSendsTheExitSequenceThenNothing) {
  EXPECT_TRUE(OnCommand(*app, kIdExit, kBnClicked));
  EXPECT_EQ(CommandWrites(), 3);
  EXPECT_EQ(LastCommand(), "a");
  EXPECT_TRUE(fake::W().closed);
  EXPECT_TRUE(fake::W().boxes.empty());
  Type(kIdThreshold, "3"); // kill-focus while the window is destroyed
  EXPECT_EQ(CommandWrites(), 3);
}

// The whole start against a folder that acts as the instrument's drive.
class Start : public uitest::WindowTest {
 protected:
  std::vector<plat::FakeVolume> volumes;
  void WriteBlock(const std::string& items) {
    std::string block = items;
    block.resize(512, ' ');
    // Replaced whole, so a poll never reads a half-written file.
    const std::string tmp = dir + "/DATA.TMP";
    std::ofstream(tmp, std::ios::binary) << block;
    ASSERT_EQ(std::rename(tmp.c_str(), (dir + "/DATA.TXT").c_str()), 0);
  }
  void UseDrive() {
    volumes = {{dir, true}};
    plat::SetVolumeOverride(&volumes);
  }
};

TEST_F(Start, SetUpThenTickThenClose) {
  WriteBlock("Q1,S1,C5,d0.5,y3,M815,Z");
  UseDrive();
  ASSERT_TRUE(OnInitDialog(*app));
  fake::Window& w = fake::W();
  EXPECT_FALSE(w.tall);
  EXPECT_TRUE(w.thresholdFieldCreated);
  EXPECT_TRUE(w.panelCreated);
  EXPECT_EQ(w.focus, kIdExit);
  EXPECT_TRUE(w.timerRunning);
  EXPECT_EQ(w.controls[kIdPeriod].text, "60");
  EXPECT_EQ(w.controls[kIdThreshold].text, "5.00");
  EXPECT_EQ(w.controls[kIdModeList].selection, 1);
  EXPECT_EQ(w.caption.rfind("VTR-61ZE , number 815", 0), 0u) << w.caption;

  // The instrument switches to Dose; a tick after the poll shows it.
  WriteBlock("Q1,S2,D7,Z");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool shown = false;
  while (!shown && std::chrono::steady_clock::now() < deadline) {
    OnTimer(*app);
    shown = w.controls[kIdModeList].selection == 2;
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(shown);
  EXPECT_EQ(w.controls[kIdThreshold].text, "7.00");

  OnShowWindow();
  EXPECT_EQ(w.focus, kIdExit);
  OnClose(*app);
  EXPECT_TRUE(app->link.shutDown);
  EXPECT_TRUE(w.closed);
  EXPECT_FALSE(w.timerRunning);
  EXPECT_FALSE(w.panelCreated);
  EXPECT_EQ(LastCommand(), "a");
  EXPECT_TRUE(w.boxes.empty());
}

TEST_F(Start, NoInstrumentShowsTheMessageAndBuildsNothing) {
  UseDrive(); // a removable drive without DATA.TXT
  EXPECT_FALSE(OnInitDialog(*app));
  fake::Window& w = fake::W();
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].text, "No connected device");
  EXPECT_TRUE(w.closed);
  EXPECT_FALSE(w.thresholdFieldCreated);
  EXPECT_FALSE(w.panelCreated);
  EXPECT_FALSE(w.timerRunning);
  EXPECT_EQ(w.captionWrites, 0);
  EXPECT_EQ(LastCommand(), ""); // nothing written to a drive without the data file
}

// A block parsed on the poll worker while an hour is typed must not put the
// instrument's hour (12 in the typical block) into the time that is sent.
TEST_F(Handlers, ClockEditSendsTheTypedHourWhileBlocksArrive) {
  std::string block =
      "A100,B200,C0.3,D1000,F1.5,G2.5,L3,M12345,O4,P1000,Q1,R2,S1,T0.0057,U0.1,V0.002,"
      "p500,q2,s0,t12,05,33,u25,03,07,v19,11,04,x21.7,y3,Z";
  block.resize(512, '\0');
  std::atomic<bool> stop{false};
  std::thread poll([&] {
    while (!stop) app->link.status.Parse(reinterpret_cast<const uint8_t*>(block.data()));
  });
  constexpr int kEdits = 2000;
  int otherHourSent = 0;
  for (int i = 0; i < kEdits; ++i) {
    Type(kIdHour, "7");
    const std::string sent = LastCommand();
    // The minute is whatever the instrument said last; the hour is typed.
    if (sent.compare(0, 4, "t07,") != 0 || sent.compare(6, 4, ",00\r") != 0) ++otherHourSent;
  }
  stop = true;
  poll.join();
  EXPECT_EQ(otherHourSent, 0) << "of " << kEdits << " edits";
}

} // namespace

// Another dosedesk program holds the only instrument: the window names the
// drive in both languages, ends as it does without an instrument, and never
// touched the drive.
TEST_F(Handlers, InstrumentHeldByAnotherProgramIsNamedAndLeftAlone) {
  std::ofstream(dir + "/DATA.TXT", std::ios::binary) << std::string("S1,Q1,Z").append(505, '\0');
  std::vector<plat::FakeVolume> volumes = {{dir, true}};
  plat::SetVolumeOverride(&volumes);
  plat::DriveLock other;
  ASSERT_EQ(other.Take(dir), plat::LockOutcome::Held);
  EXPECT_FALSE(OnInitDialog(*app));
  ASSERT_EQ(fake::W().boxes.size(), 1u);
  const std::string text = Cp1251ToUtf8(fake::W().boxes[0].text);
  EXPECT_EQ(text, "The instrument on " + dir +
                      " is in use by another dosedesk program.\n\n"
                      "Прибор на " +
                      dir + " занят другой программой dosedesk.");
  EXPECT_EQ(fake::W().boxes[0].caption, "Error");
  EXPECT_TRUE(fake::W().closed);
  EXPECT_EQ(LastCommand(), "") << "a command went to the held drive";

  // Once the other program has gone the window connects as usual.
  other.Release();
  fake::Reset();
  app = std::make_unique<AppContext>();
  WireLifecycle(*app);
  EXPECT_TRUE(OnInitDialog(*app));
  EXPECT_TRUE(fake::W().boxes.empty());
  Shutdown(app->link, false);
}
