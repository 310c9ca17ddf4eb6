/*
 * Checks how typed values and record fields become command texts, and how those texts reach the
 * drive's command file. The first tests call the formatting functions alone; the CommandSend tests
 * then point a link at a temporary folder and read ZATA.TXT back after a send. Blocks overwrite
 * each other in that file, so it shows the last one written, and an injected open failure is what
 * makes an earlier one visible. Injected faults and the clock override outlive a single call, so
 * the fixture clears them between tests.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <atomic>
#include <limits>
#include <string>
#include <thread>

#include "link/commands.h"
#include "link/mode.h"
#include "link_test_util.h"
#include "platform/clock.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/testing.h"

namespace {

using linktest::CommandBlockBytes;
using linktest::Padded;
using linktest::ReadFile;
using linktest::TempDir;
using linktest::TypicalBlockText;
namespace fault = plat::fault;

TEST(Commands, ThresholdClampsAndFormats) {
  struct Case {
    const char* text;
    int mode;
    const char* sent;
    // The clamped value as a float, before it is cut to two decimals for sending. "0.005" in Gamma
    // keeps 0.005f here while the text sent is C0.00.
    float shown;
  } cases[] = {
      {"999998.95", ModeCode(Mode::Scan), "T999998.94", 999998.9375f}, // single precision first
      {"1500", ModeCode(Mode::Gamma), "C1000.00", 1000.0f},
      {"", ModeCode(Mode::Scan), "T0.00", 0.0f},
      {"12.5", ModeCode(Mode::Dose), "D12.50", 12.5f},
      {"1e9", ModeCode(Mode::Dose), "D999999.00", 999999.0f},
      {"29999.999", ModeCode(Mode::Alpha), "A29999.00", 29999.0f}, // rounds to 30000 as a float
      {"60000", ModeCode(Mode::Beta), "B50000.00", 50000.0f},
      {"0.005", ModeCode(Mode::Gamma), "C0.00", 0.005f}, // 0.004999999888 as a float
      {"abc", ModeCode(Mode::Scan), "T0.00", 0.0f},
      {"1e400", ModeCode(Mode::Gamma), "C1000.00", 1000.0f},
      {"nan", ModeCode(Mode::Beta), "B0.00", 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ThresholdCommand cmd = MakeThresholdCommand(c.text, c.mode);
    // Bad text still makes a valid command: "", "abc" and "nan" become 0, and "1e400" becomes the
    // mode's upper limit. Only the mode code can make a command invalid.
    EXPECT_TRUE(cmd.valid);
    EXPECT_EQ(cmd.text, c.sent);
    EXPECT_EQ(cmd.clamped, c.shown);
  }
  // The field holds 31 characters; a 32nd is not part of the value.
  EXPECT_EQ(MakeThresholdCommand((std::string(31, '0') + "5").c_str(), ModeCode(Mode::Scan)).text,
            "T0.00");
  // Thirty zeros and the first 5 fill the 31 characters, so the second 5 is dropped and the value
  // is 5, not 55.
  EXPECT_EQ(MakeThresholdCommand((std::string(30, '0') + "55").c_str(), ModeCode(Mode::Scan)).text,
            "T5.00");
  // Codes 0 to 4 have a threshold letter. DisplayedMode shows 5 as Dose, but no command may be
  // made for it.
  for (int mode : {-1, 5, 1000}) {
    SCOPED_TRACE(mode);
    ThresholdCommand cmd = MakeThresholdCommand("10", mode);
    EXPECT_FALSE(cmd.valid);
    EXPECT_TRUE(cmd.text.empty());
  }
}

TEST(Commands, PlainTexts) {
  EXPECT_EQ(ModeCommand(3), "S3");
  EXPECT_EQ(DevicePeriodCommand(1), "R1");
  EXPECT_EQ(LanguageCommand(0), "Q0");
  EXPECT_EQ(LanguageCommand(1), "Q1");
  EXPECT_EQ(BackgroundOnCommand(12.5), "P12.50000");
  // Five decimals are sent, and 0.000004 is less than half of the last one, so it rounds to zero.
  EXPECT_EQ(BackgroundOnCommand(0.000004), "P0.00000");
  EXPECT_EQ(BackgroundOnCommand(-3.25), "P-3.25000");
}

TEST(Commands, BackgroundCommandAlwaysFitsACommandBlock) {
  const double samples[] = {1e300,
                            DBL_MAX,
                            -DBL_MAX,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
  for (double s : samples) {
    SCOPED_TRACE(s);
    std::string text = BackgroundOnCommand(s);
    EXPECT_LE(text.size(), static_cast<std::size_t>(kMaxCommandText));
    // Infinity and NaN printed as words would put letters other than P into the text.
    EXPECT_EQ(text.find_first_not_of("P-0123456789."), std::string::npos) << text;
    uint8_t block[512];
    EXPECT_EQ(BuildCommandBlock(text.c_str(), block), 0);
  }
  // The letter P, the 301 digits of 1e300 written out without an exponent, then the point and five
  // decimals: 308 characters.
  EXPECT_EQ(BackgroundOnCommand(1e300).size(), 1u + 301u + 6u);
  EXPECT_EQ(BackgroundOnCommand(std::nan("")), "P0.00000");
}

TEST(Commands, ClockClampsInPlace) {
  struct Case {
    int y, mo, d, h, mi, s;
    // Date and time texts end in their own carriage return, and the block adds another after it.
    const char* date;
    const char* time;
  } cases[] = {
      {25, 3, 7, 9, 5, 4, "u25,03,07\r", "t09,05,04\r"},
      {105, 13, 32, 24, 75, 0, "u99,12,31\r", "t23,59,00\r"},
      {-1, 0, 0, -1, -1, 61, "u00,01,01\r", "t00,00,61\r"}, // the second is never clamped
  };
  for (const Case& c : cases) {
    InstrumentStatus st;
    st.clockYear = c.y;
    st.clockMonth = c.mo;
    st.clockDay = c.d;
    st.clockHour = c.h;
    st.clockMinute = c.mi;
    st.clockSecond = c.s;
    ClampClock(st);
    EXPECT_EQ(DateCommand(st), c.date);
    EXPECT_EQ(TimeCommand(st), c.time);
  }
  // The record itself must change, not just the text made from it, so that what is shown matches
  // what is sent.
  InstrumentStatus st;
  st.clockMinute = 75;
  ClampClock(st);
  EXPECT_EQ(st.clockMinute, 59);
}

class CommandSend : public ::testing::Test {
 protected:
  void SetUp() override {
    fault::Reset();
    link.driveRoot = drive.str();
    link.dataPath = plat::VolumeFilePath(drive.str(), "DATA.TXT");
    link.commandPath = plat::VolumeFilePath(drive.str(), "ZATA.TXT");
  }
  void TearDown() override {
    // The tests hand over the address of a local LocalTime, so the override must not stay set
    // after the test.
    plat::SetClockOverride(nullptr);
    fault::Reset();
  }
  std::string Written() { return ReadFile(drive / "ZATA.TXT"); }
  TempDir drive;
  ExchangeLink link;
  StatusCell status;
};

TEST_F(CommandSend, ThresholdUsesTheCurrentMode) {
  status.Update([](InstrumentStatus& s) { return s.mode = ModeCode(Mode::Gamma); });
  ThresholdSent t = SendThreshold(link, status, "1500");
  EXPECT_EQ(t.result, 0);
  EXPECT_TRUE(t.sent);
  EXPECT_EQ(t.clamped, 1000.0f);
  EXPECT_EQ(Written(), CommandBlockBytes("C1000.00"));

  // Mode -2 has no threshold letter. Result 0 with sent false means there was nothing to send,
  // which is not a failure.
  status.Update([](InstrumentStatus& s) { return s.mode = -2; });
  t = SendThreshold(link, status, "7");
  EXPECT_EQ(t.result, 0);
  EXPECT_FALSE(t.sent);
  EXPECT_EQ(Written(), CommandBlockBytes("C1000.00")); // nothing new

  status.Update([](InstrumentStatus& s) { return s.mode = ModeCode(Mode::Scan); });
  fault::FailNth(fault::Call::OpenFile, 1);
  t = SendThreshold(link, status, "7");
  // A command was made but its block could not be written: sent stays true and the result alone
  // tells of the failure.
  EXPECT_EQ(t.result, 1);
  EXPECT_TRUE(t.sent);
}

// The clock commands go out as two blocks; the second open failing shows the
// first block, and the first failing shows that the second is never tried.
TEST_F(CommandSend, SyncClockSendsDateThenTimeAndStopsAtTheFirstFailure) {
  struct Case {
    plat::LocalTime pc;
    const char* date;
    const char* time;
    // The clamped year left in the record, counted from 2000: 2105 gives 105 and is held to 99,
    // 1999 gives -1 and is raised to 0.
    int year;
  } cases[] = {
      {{2025, 3, 7, 9, 5, 4}, "u25,03,07\r", "t09,05,04\r", 25},
      {{2105, 12, 31, 23, 59, 59}, "u99,12,31\r", "t23,59,59\r", 99},
      {{1999, 1, 1, 0, 0, 0}, "u00,01,01\r", "t00,00,00\r", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    plat::SetClockOverride(&c.pc);
    fault::Reset();
    EXPECT_EQ(SyncClockWithPc(link, status), 0);
    EXPECT_EQ(Written(), CommandBlockBytes(c.time));
    // The file shows just the time block, so the write count is what proves that the date went out
    // too.
    EXPECT_EQ(fault::Calls(fault::Call::WriteAt), 2);
    EXPECT_EQ(status.Snapshot().clockYear, c.year);

    fault::Reset();
    fault::FailNth(fault::Call::OpenFile, 2);
    EXPECT_EQ(SyncClockWithPc(link, status), 1);
    EXPECT_EQ(Written(), CommandBlockBytes(c.date));

    // The reset also clears the call counts, so the single open counted below belongs to this sync
    // alone.
    fault::Reset();
    fault::FailNth(fault::Call::OpenFile, 1);
    EXPECT_EQ(SyncClockWithPc(link, status), 1);
    EXPECT_EQ(fault::Calls(fault::Call::OpenFile), 1);
  }
}

TEST_F(CommandSend, EditedMinuteIsClampedInTheRecord) {
  status.Update([](InstrumentStatus& s) {
    s.clockYear = 25;
    s.clockMonth = 3;
    s.clockDay = 7;
    s.clockHour = 10;
    s.clockMinute = 75;
    s.clockSecond = 0;
    return 0;
  });
  EXPECT_EQ(SendClock(link, status), 0);
  EXPECT_EQ(Written(), CommandBlockBytes("t10,59,00\r"));
  EXPECT_EQ(status.Snapshot().clockMinute, 59);
}

// The poll worker parses blocks while the user syncs: a block's clock
// (12:05:33 on 25-03-07) must never stand in for the PC's in what is sent.
TEST_F(CommandSend, SyncSendsThePcClockWhileBlocksArrive) {
  // Each part differs from the block's clock, so even one field taken from the block changes the
  // text.
  const plat::LocalTime pc{2026, 12, 22, 10, 30, 40};
  plat::SetClockOverride(&pc);
  const std::string block = Padded(TypicalBlockText());
  std::atomic<bool> stop{false};
  std::thread poll([&] {
    while (!stop) status.Parse(reinterpret_cast<const uint8_t*>(block.data()));
  });
  // The mix-up depends on how the two threads interleave, so one sync would prove little.
  constexpr int kSyncs = 2000;
  int instrumentClockSent = 0;
  for (int i = 0; i < kSyncs; ++i) {
    ASSERT_EQ(SyncClockWithPc(link, status), 0);
    if (Written() != CommandBlockBytes("t10,30,40\r")) ++instrumentClockSent;
  }
  stop = true;
  poll.join();
  EXPECT_EQ(instrumentClockSent, 0) << "of " << kSyncs << " syncs";
}

} // namespace
