// The link against the instrument simulator running on its own thread: the
// scan finds it, its block fills the record, a command comes back in a
// later block, and the exit sequence is the last thing it sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link/commands.h"
#include "link/poll.h"
#include "link_test_util.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/testing.h"
#include "tools/devsim/devsim.h"

namespace {

using linktest::TempDir;
using linktest::WaitFor;

TEST(PollDevsim, ConnectCommandAndExitAgainstTheSimulator) {
  plat::fault::Reset();
  TempDir fixedDrive("fixed"), simDrive("sim");
  devsim::Simulator sim(simDrive.path());
  ASSERT_TRUE(sim.Set("M", "4242"));
  ASSERT_TRUE(sim.Set("S", "1"));
  ASSERT_TRUE(sim.Set("Q", "1"));
  ASSERT_TRUE(sim.Set("Y", "9.9-test"));
  std::string err;
  ASSERT_TRUE(sim.Start(&err)) << err;

  std::vector<plat::FakeVolume> volumes = {{fixedDrive.str(), false}, {simDrive.str(), true}};
  plat::SetVolumeOverride(&volumes);
  LinkContext ctx;
  linktest::ShutdownLog shut;
  shut.Wire(ctx);
  InstrumentStatus shown;
  ctx.hooks.refreshStatusView = [&] { shown = ctx.status.Snapshot(); };

  ASSERT_EQ(ConnectInstrument(ctx), 0);
  EXPECT_EQ(ctx.link.driveRoot, simDrive.str());
  InstrumentStatus st = ctx.status.Snapshot();
  EXPECT_EQ(st.serialNumber, 4242);
  EXPECT_EQ(st.mode, 1);
  EXPECT_EQ(st.language, 1);
  EXPECT_STREQ(st.firmwareVersion, "9.9-test");

  // The simulator looks at the command file every few milliseconds, so the
  // command goes out while no poll is pending and is seen before the next one.
  ASSERT_TRUE(WaitFor([&] { return ctx.flags.pollRequested.load() == 0; }));
  ASSERT_EQ(SendCommand(ctx.link, ModeCommand(3).c_str()), 0);
  ASSERT_TRUE(WaitFor([&] {
    std::vector<std::string> log = sim.CommandLog();
    return std::find(log.begin(), log.end(), "S3") != log.end();
  }));
  // Ticks until a refreshed block reports the new mode.
  EXPECT_TRUE(WaitFor([&] {
    PollTimerTick(ctx);
    return shown.mode == 3;
  }));
  EXPECT_EQ(ctx.flags.linkFailed.load(), 0);

  Shutdown(ctx, false);
  EXPECT_EQ(shut.closes, 1);
  EXPECT_EQ(shut.noDeviceReports, 0);
  // The simulator may merge blocks written back to back, but the last one it
  // sees is the last exit command, never a poll.
  EXPECT_TRUE(WaitFor([&] {
    std::vector<std::string> log = sim.CommandLog();
    return !log.empty() && log.back() == "a";
  }));
  EXPECT_TRUE(linktest::fs::is_empty(fixedDrive.path()));
  sim.Stop();
  plat::SetVolumeOverride(nullptr);
}

} // namespace
