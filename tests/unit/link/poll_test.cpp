#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/commands.h"
#include "link/poll.h"
#include "link_test_util.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/testing.h"

namespace {

using linktest::CommandBlockBytes;
using linktest::Padded;
using linktest::ReadFile;
using linktest::TempDir;
using linktest::WaitFor;
using linktest::WriteBytes;
namespace fault = plat::fault;

// The tick alone, with the flags set by hand and no worker.
TEST(PollTick, DecidesFromTheFlagsAlone) {
  struct Case {
    const char* name;
    int pollRequested, statusReady, linkFailed;
    int refreshes; // expected refreshes
    int pollAfter; // pollRequested afterwards
    bool shutDown;
  } cases[] = {
      {"exchange under way", 1, 1, 0, 0, 1, false},
      {"under way beats a failure", 1, 1, 1, 0, 1, false},
      {"new block", 0, 1, 0, 1, 1, false},
      {"lost instrument", 0, 1, 1, 0, 0, true},
      {"nothing yet", 0, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fault::Reset();
    LinkContext ctx;
    linktest::ShutdownLog shut;
    shut.Wire(ctx);
    int refreshes = 0;
    ctx.hooks.refreshStatusView = [&] { ++refreshes; };
    ctx.flags.pollRequested = c.pollRequested;
    ctx.flags.statusReady = c.statusReady;
    ctx.flags.linkFailed = c.linkFailed;
    PollTimerTick(ctx);
    EXPECT_EQ(refreshes, c.refreshes);
    EXPECT_EQ(ctx.flags.pollRequested.load(), c.pollAfter);
    EXPECT_EQ(ctx.shutDown, c.shutDown);
    EXPECT_EQ(shut.noDeviceReports, c.shutDown ? 1 : 0);
    EXPECT_EQ(fault::Calls(fault::Call::OpenFile), 0); // the tick itself never touches files
  }
}

// A program without a window leaves every hook empty: the link then never
// reaches for a window of its own.
TEST(PollTick, EmptyHooksAreTolerated) {
  LinkContext ctx;
  ctx.flags.statusReady = 1;
  PollTimerTick(ctx);
  EXPECT_EQ(ctx.flags.pollRequested.load(), 1);
  Shutdown(ctx, true);
  EXPECT_TRUE(ctx.shutDown);
}

class PollLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    fault::Reset();
    volumes = {{drive.str(), true}};
    plat::SetVolumeOverride(&volumes);
    WriteBytes(drive / "DATA.TXT", Padded(linktest::TypicalBlockText()));
    NewContext();
  }
  void TearDown() override {
    Finish();
    plat::SetVolumeOverride(nullptr);
    fault::Reset();
  }
  void NewContext() {
    Finish();
    ctx = std::make_unique<LinkContext>();
    seeds = refreshes = panelReleases = workerStops = 0;
    ctx->hooks.seedViewShadows = [this] { ++seeds; };
    ctx->hooks.refreshStatusView = [this] {
      ++refreshes;
      lastRefreshed = ctx->status.Snapshot();
    };
    ctx->hooks.releasePanel = [this] { ++panelReleases; };
    ctx->hooks.stopWorkers = [this] { ++workerStops; };
    shut = linktest::ShutdownLog{};
    shut.Wire(*ctx);
  }
  // Leaves no thread behind whatever the test did.
  void Finish() {
    if (!ctx) return;
    StopPollWorker(*ctx);
    ReleaseDataBuffer(ctx->link);
    ctx.reset();
  }
  void Connect() {
    ASSERT_EQ(ConnectInstrument(*ctx), 0);
    ASSERT_TRUE(Settled());
  }
  bool Settled() {
    return WaitFor([this] { return ctx->flags.pollRequested.load() == 0; });
  }
  long Exchanges() const { return fault::Calls(fault::Call::ReadAt); }

  TempDir drive;
  std::vector<plat::FakeVolume> volumes;
  std::unique_ptr<LinkContext> ctx;
  int seeds = 0, refreshes = 0, panelReleases = 0, workerStops = 0;
  InstrumentStatus lastRefreshed;
  linktest::ShutdownLog shut;
};

TEST_F(PollLifecycle, ConnectParsesTheFirstBlockAndStartsTheSecond) {
  Connect();
  EXPECT_EQ(seeds, 1);
  EXPECT_EQ(ctx->flags.statusReady.load(), 1);
  EXPECT_EQ(ctx->flags.linkFailed.load(), 0);
  EXPECT_EQ(ctx->status.Snapshot().serialNumber, 12345);
  // The probe's read, the first block, and the second asked for at once.
  EXPECT_EQ(Exchanges(), 3);
  EXPECT_EQ(ReadFile(drive / "ZATA.TXT"), CommandBlockBytes("2"));
}

// A device that takes longer than a tick: the exchange is held up by keeping
// the file lock, so the test knows exactly which ticks find it unfinished.
TEST_F(PollLifecycle, SlowExchangeMakesTicksWaitAndOneBlockPerTick) {
  Connect();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const long before = Exchanges();
    {
      std::lock_guard<std::mutex> deviceBusy(ctx->link.fileLock);
      PollTimerTick(*ctx); // refresh, next poll requested
      EXPECT_EQ(refreshes, round + 1);
      for (int skipped = 0; skipped < 2; ++skipped) {
        PollTimerTick(*ctx);
        EXPECT_EQ(refreshes, round + 1);
        EXPECT_EQ(ctx->flags.pollRequested.load(), 1);
      }
    }
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Exchanges(), before + 1); // one block per refresh, never more
  }
  EXPECT_EQ(ctx->flags.linkFailed.load(), 0);
}

TEST_F(PollLifecycle, BlockWithoutZIsShownAndPollingGoesOn) {
  Connect();
  WriteBytes(drive / "DATA.TXT", Padded("d5.5,S3,"));
  PollTimerTick(*ctx);
  ASSERT_TRUE(Settled());
  PollTimerTick(*ctx);
  EXPECT_EQ(refreshes, 2);
  EXPECT_EQ(lastRefreshed.doseRate, 5.5);
  EXPECT_EQ(lastRefreshed.mode, 3);
  EXPECT_EQ(lastRefreshed.serialNumber, 12345); // untouched fields stay
  EXPECT_EQ(ctx->flags.pollRequested.load(), 1);
}

TEST_F(PollLifecycle, ConnectGivesUpOnADriveThatNeverSendsZ) {
  WriteBytes(drive / "DATA.TXT", Padded("d1,S1,"));
  EXPECT_EQ(ConnectInstrument(*ctx), 1);
  EXPECT_FALSE(ctx->worker.started);
  EXPECT_FALSE(ctx->worker.thread.joinable());
  EXPECT_EQ(seeds, 0);
  // It kept asking while it waited: soon at first, then no more often than
  // every kConnectRetryMost (the probe, the first ask, the quick retries
  // while the wait doubles, then the slow ones).
  EXPECT_GT(Exchanges(), 3);
  int quick = 0;
  for (auto w = kConnectRetryFirst; w < kConnectRetryMost; w *= 2) ++quick;
  EXPECT_LE(Exchanges(), 2 + quick + kConnectWait / kConnectRetryMost + 1);
  Shutdown(*ctx, true);
  EXPECT_EQ(shut.noDeviceReports, 1);
}

TEST_F(PollLifecycle, DriveSlowToFillItsBlockStillConnects) {
  WriteBytes(drive / "DATA.TXT", Padded("d1,"));
  std::thread device([this] {
    // Complete the block only after the link has read two incomplete ones.
    WaitFor([this] { return Exchanges() >= 3; });
    WriteBytes(drive / "DATA.TXT", Padded("d2,M77,Z"));
  });
  const int result = ConnectInstrument(*ctx);
  device.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ctx->status.Snapshot().serialNumber, 77);
}

TEST_F(PollLifecycle, NoInstrumentAtStartShowsTheMessageAndWritesNothing) {
  TempDir empty("empty");
  volumes = {{empty.str(), true}};
  EXPECT_EQ(ConnectInstrument(*ctx), 1);
  EXPECT_FALSE(ctx->worker.started);
  Shutdown(*ctx, true);
  EXPECT_EQ(shut.noDeviceReports, 1);
  EXPECT_EQ(shut.closes, 1);
  EXPECT_EQ(panelReleases, 1);
  EXPECT_EQ(workerStops, 1);
  EXPECT_EQ(ctx->link.dataBuffer, nullptr);
  EXPECT_TRUE(linktest::fs::is_empty(empty.path()));
  EXPECT_EQ(fault::Calls(fault::Call::WriteAt), 0);
  Shutdown(*ctx, true); // a second call does nothing
  EXPECT_EQ(shut.noDeviceReports, 1);
  EXPECT_EQ(shut.closes, 1);
}

TEST_F(PollLifecycle, WorkerThatCannotStartIsAFailedConnection) {
  fault::FailNth(fault::Call::StartThread, 1);
  EXPECT_EQ(ConnectInstrument(*ctx), 1);
  EXPECT_FALSE(ctx->worker.started);
  EXPECT_FALSE(ctx->worker.thread.joinable());

  NewContext();
  fault::FailNth(fault::Call::AllocPages, 1);
  EXPECT_EQ(ConnectInstrument(*ctx), 1);
}

// The three exit blocks overwrite each other in the command file; failing
// the Nth open shows which block came (N-1)th and that the rest were not sent.
TEST_F(PollLifecycle, ExitSequenceIsZThenL0ThenA) {
  struct Case {
    long failOpen; // 0: none
    std::string lastBlock;
    long opens;
  } cases[] = {
      {0, CommandBlockBytes("a"), 3},
      {1, CommandBlockBytes("2"), 1},
      {2, CommandBlockBytes("Z"), 2},
      {3, CommandBlockBytes("l0"), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failOpen);
    NewContext();
    fault::Reset();
    Connect();
    const long opens = fault::Calls(fault::Call::OpenFile);
    if (c.failOpen) fault::FailNth(fault::Call::OpenFile, c.failOpen);
    Shutdown(*ctx, false);
    EXPECT_EQ(ReadFile(drive / "ZATA.TXT"), c.lastBlock);
    EXPECT_EQ(fault::Calls(fault::Call::OpenFile) - opens, c.opens);
    EXPECT_EQ(shut.closes, 1);
    EXPECT_EQ(shut.timerStops, 1);
    EXPECT_EQ(shut.noDeviceReports, 0); // a failed exit command shows nothing
    EXPECT_FALSE(ctx->worker.thread.joinable());
  }
}

TEST_F(PollLifecycle, PollUnderWayAtShutdownEndsBeforeTheExitCommands) {
  Connect();
  {
    std::lock_guard<std::mutex> deviceBusy(ctx->link.fileLock);
    PollTimerTick(*ctx); // a poll is requested and held up
  }
  Shutdown(*ctx, false);
  EXPECT_EQ(ReadFile(drive / "ZATA.TXT"), CommandBlockBytes("a"));
  PollTimerTick(*ctx); // a late tick does nothing
  EXPECT_EQ(ReadFile(drive / "ZATA.TXT"), CommandBlockBytes("a"));
}

TEST_F(PollLifecycle, LostInstrumentShowsTheMessageOnceAndSendsNoExitCommands) {
  struct Case {
    const char* name;
    fault::Call call;
    fault::Outcome how;
    std::string dataAfter; // replaces DATA.TXT when set
    bool removeData;
  } cases[] = {
      {"command open fails", fault::Call::OpenFile, fault::Outcome::Fail, "", false},
      {"short read", fault::Call::ReadAt, fault::Outcome::Short, "", false},
      {"short write", fault::Call::WriteAt, fault::Outcome::Short, "", false},
      {"size fails", fault::Call::FileSize, fault::Outcome::Fail, "", false},
      {"data file shrinks", fault::Call::Count, fault::Outcome::Pass, Padded("Z", 500), false},
      {"unplugged", fault::Call::Count, fault::Outcome::Pass, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewContext();
    fault::Reset();
    WriteBytes(drive / "DATA.TXT", Padded(linktest::TypicalBlockText()));
    Connect();
    if (c.call != fault::Call::Count) fault::FailNth(c.call, 1, c.how);
    if (!c.dataAfter.empty()) WriteBytes(drive / "DATA.TXT", c.dataAfter);
    if (c.removeData) linktest::fs::remove(drive / "DATA.TXT");
    PollTimerTick(*ctx);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(ctx->flags.linkFailed.load(), 1);
    const long writes = fault::Calls(fault::Call::WriteAt);
    const long opens = fault::Calls(fault::Call::OpenFile);
    PollTimerTick(*ctx);
    PollTimerTick(*ctx);
    EXPECT_EQ(shut.noDeviceReports, 1);
    EXPECT_EQ(shut.closes, 1);
    EXPECT_EQ(shut.timerStops, 1);
    EXPECT_FALSE(ctx->worker.thread.joinable());
    EXPECT_EQ(fault::Calls(fault::Call::WriteAt), writes);
    EXPECT_EQ(fault::Calls(fault::Call::OpenFile), opens);
    EXPECT_EQ(refreshes, 1); // only the tick that asked for the failed poll
  }
}

// Commands from the test thread while the worker polls: every call succeeds,
// the record is read and written from both threads (TSan checks the races),
// and the command file only ever holds whole blocks.
TEST_F(PollLifecycle, ConcurrentCommandsAndPolls) {
  Connect();
  const std::string polls = CommandBlockBytes("2");
  int sends = 0;
  while (refreshes < 8) {
    PollTimerTick(*ctx);
    ASSERT_EQ(SendCommand(ctx->link, ModeCommand(sends % 5).c_str()), 0);
    ASSERT_EQ(SendClock(ctx->link, ctx->status), 0);
    ASSERT_EQ(SendThreshold(ctx->link, ctx->status, "12.5").result, 0);
    ++sends;
    std::string now = ReadFile(drive / "ZATA.TXT");
    ASSERT_EQ(now.size(), 512u);
    ASSERT_EQ(now.compare(0, 12, "COMMANDLINE:"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(ctx->flags.linkFailed.load(), 0);
  // A tick that finds the poll under way does nothing (the slow exchange
  // test above shows that exactly); the worker no longer sleeps between
  // polls, so whether a tick here finds one under way is the scheduler's.
  EXPECT_GE(sends, 8);
}

} // namespace
