#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "link/poll.h"
#include "link/transport.h"
#include "link_test_util.h"
#include "platform/drive_lock.h"
#include "platform/files.h"
#include "platform/testing.h"

namespace {

using linktest::Padded;
using linktest::TempDir;
using linktest::WriteBytes;
namespace fs = std::filesystem;

// The drive lock as the link uses it (the lock itself between processes,
// users and mounts: tests/unit/platform/drive_lock_test.cpp).
class DriveLockTest : public ::testing::Test {
 protected:
  void TearDown() override { plat::SetVolumeOverride(nullptr); }

  TempDir drive{"drive"};
};

// The scan passes over a drive that another program holds without touching
// it, takes the next one, and names the held one when it found nothing else.
TEST_F(DriveLockTest, ScanPassesOverAHeldDrive) {
  TempDir second{"second"};
  for (const TempDir* d : {&drive, &second})
    WriteBytes(d->path() / "DATA.TXT", Padded(linktest::TypicalBlockText()));
  std::vector<plat::FakeVolume> volumes = {{drive.str(), true}, {second.str(), true}};
  plat::SetVolumeOverride(&volumes);
  plat::DriveLock other;
  ASSERT_EQ(other.Take(drive.str()), plat::LockOutcome::Held);

  ExchangeLink link;
  ASSERT_EQ(AllocateDataBuffer(link), 0);
  EXPECT_EQ(FindInstrumentDrive(link), 0);
  EXPECT_EQ(link.driveRoot, second.str());
  EXPECT_TRUE(link.driveLock.held());
  EXPECT_TRUE(link.inUseRoot.empty());
  EXPECT_FALSE(fs::exists(drive.path() / "ZATA.TXT")) << "the held drive was polled";
  EXPECT_TRUE(fs::exists(second.path() / "ZATA.TXT"));

  ExchangeLink again; // a third program: both drives are held now
  ASSERT_EQ(AllocateDataBuffer(again), 0);
  EXPECT_EQ(FindInstrumentDrive(again), 1);
  EXPECT_EQ(again.inUseRoot, drive.str());
  EXPECT_FALSE(again.driveLock.held());
  ReleaseDataBuffer(again);
  ReleaseDataBuffer(link);
}

// Shutdown lets go of the drive, so the next program can have it at once.
TEST_F(DriveLockTest, ShutdownReleasesTheDrive) {
  WriteBytes(drive / "DATA.TXT", Padded(linktest::TypicalBlockText()));
  std::vector<plat::FakeVolume> volumes = {{drive.str(), true}};
  plat::SetVolumeOverride(&volumes);
  for (bool failed : {false, true}) {
    SCOPED_TRACE(failed);
    LinkContext ctx;
    ASSERT_EQ(ConnectInstrument(ctx), 0);
    plat::DriveLock other;
    EXPECT_EQ(other.Take(drive.str()), plat::LockOutcome::InUse);
    Shutdown(ctx, failed);
    EXPECT_EQ(other.Take(drive.str()), plat::LockOutcome::Held);
  }
}

} // namespace
