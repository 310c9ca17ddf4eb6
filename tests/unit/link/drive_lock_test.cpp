#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "link/poll.h"
#include "link/transport.h"
#include "link_test_util.h"
#include "platform/drive_lock.h"
#include "platform/files.h"

namespace {

using linktest::Padded;
using linktest::TempDir;
using linktest::WriteBytes;
namespace fs = std::filesystem;

// Every test gets a runtime folder of its own, so it sees the lock files.
class DriveLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old) saved = old;
    hadOld = old != nullptr;
    setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
  }
  void TearDown() override {
    if (hadOld)
      setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    plat::SetVolumeOverride(nullptr);
  }
  int LockFiles() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(runtime.path()))
      n += e.path().filename().string().rfind("dosedesk-drive", 0) == 0;
    return n;
  }

  TempDir runtime{"runtime"};
  TempDir drive{"drive"};
  std::string saved;
  bool hadOld = false;
};

TEST_F(DriveLockTest, OneHolderPerDriveHoweverItIsSpelt) {
  plat::DriveLock first, second;
  ASSERT_EQ(first.Take(drive.str()), plat::LockOutcome::Held);
  EXPECT_EQ(LockFiles(), 1);
  for (const std::string& spelt :
       {drive.str(), drive.str() + "/", drive.str() + "/.", drive.str() + "//"}) {
    SCOPED_TRACE(spelt);
    EXPECT_EQ(plat::DriveLockName(spelt), plat::DriveLockName(drive.str()));
    EXPECT_EQ(second.Take(spelt), plat::LockOutcome::InUse);
    EXPECT_FALSE(second.held());
  }
  TempDir other{"other"};
  EXPECT_EQ(second.Take(other.str()), plat::LockOutcome::Held);
  first.Release();
  EXPECT_EQ(second.Take(drive.str()), plat::LockOutcome::Held); // and lets go of "other"
  second.Release();
  EXPECT_EQ(LockFiles(), 0) << "a released lock leaves its file behind";
  // Nothing is ever written on the drive itself.
  EXPECT_TRUE(fs::is_empty(drive.path()));
}

TEST_F(DriveLockTest, HeldAcrossProcessesAndFreedWhenTheHolderDies) {
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    plat::DriveLock lock;
    const char taken = lock.Take(drive.str()) == plat::LockOutcome::Held ? 'y' : 'n';
    (void)!write(toParent[1], &taken, 1);
    char c;
    (void)!read(toChild[0], &c, 1);
    _exit(0); // no Release: dying must be enough
  }
  char taken = 0;
  ASSERT_EQ(read(toParent[0], &taken, 1), 1);
  ASSERT_EQ(taken, 'y');
  plat::DriveLock mine;
  EXPECT_EQ(mine.Take(drive.str()), plat::LockOutcome::InUse);
  (void)!write(toChild[1], "x", 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(mine.Take(drive.str()), plat::LockOutcome::Held);
}

TEST_F(DriveLockTest, ALockFileThatCannotBeMadeIsNoLock) {
  fs::create_directory(plat::DriveLockName(drive.str())); // where the lock file would go
  plat::DriveLock lock;
  EXPECT_EQ(lock.Take(drive.str()), plat::LockOutcome::Unavailable);
  EXPECT_NE(lock.error().find(plat::DriveLockName(drive.str())), std::string::npos) << lock.error();
  EXPECT_FALSE(lock.held());
}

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
