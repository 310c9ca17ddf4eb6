// The drive lock on Windows, under Wine by tests/win32/run: the mutex is
// named by the root folder's identity, so every spelling of the floppy
// drive E: and a path to its folder through Z: (Wine's view of the Unix
// root) meet one lock, and another drive has its own. A mutex is owned per
// thread, and the thread that holds it would take it again: the second
// program is played by another thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/drive_lock.h"
#include "platform/fault.h"

namespace {

using plat::DriveLock;
using plat::LockOutcome;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

LockOutcome TakeElsewhere(const std::string& root) {
  LockOutcome o = LockOutcome::Unavailable;
  std::thread t([&] {
    DriveLock lock;
    o = lock.Take(root);
  });
  t.join();
  return o;
}

TEST(Win32DriveLock, OneHolderPerDriveHoweverItIsSpeltOrReached) {
  const std::string floppy = Env("DOSEDESK_TEST_FLOPPY"), fixed = Env("DOSEDESK_TEST_FIXED");
  const std::string alias = Env("DOSEDESK_TEST_FLOPPY_ALIAS");
  ASSERT_FALSE(floppy.empty() || fixed.empty() || alias.empty())
      << "DOSEDESK_TEST_FLOPPY, _FIXED and _FLOPPY_ALIAS name the drives";
  const std::string name = plat::DriveLockName(floppy);
  EXPECT_EQ(name.rfind("Global\\dosedesk-drive-", 0), 0u) << name;
  EXPECT_EQ(name.find("path-"), std::string::npos)
      << "named by its path, not its identity: " << name;

  DriveLock mine;
  ASSERT_EQ(mine.Take(floppy), LockOutcome::Held) << mine.error();
  const char letter = floppy[0];
  const std::string lower(1, static_cast<char>(letter | 0x20));
  for (const std::string& spelt :
       {floppy, lower + ":", floppy + "\\", lower + ":/", floppy + "\\.", alias, alias + "\\"}) {
    SCOPED_TRACE(spelt);
    EXPECT_EQ(plat::DriveLockName(spelt), name);
    EXPECT_EQ(TakeElsewhere(spelt), LockOutcome::InUse);
  }
  EXPECT_NE(plat::DriveLockName(fixed), name);
  EXPECT_EQ(TakeElsewhere(fixed), LockOutcome::Held);
  mine.Release();
  EXPECT_EQ(TakeElsewhere(alias), LockOutcome::Held);
}

// No medium, no folder: the lock is still one per path, case-blind.
TEST(Win32DriveLock, ARootThatCannotBeOpenedIsNamedByItsPath) {
  const std::string fixed = Env("DOSEDESK_TEST_FIXED");
  ASSERT_FALSE(fixed.empty());
  const std::string missing = fixed + "\\no-such-folder";
  const std::string name = plat::DriveLockName(missing);
  EXPECT_NE(name.find("path-"), std::string::npos) << name;
  EXPECT_EQ(plat::DriveLockName(fixed + "/NO-SUCH-FOLDER/"), name);
  DriveLock mine;
  ASSERT_EQ(mine.Take(missing), LockOutcome::Held) << mine.error();
  EXPECT_EQ(TakeElsewhere(fixed + "/No-Such-Folder"), LockOutcome::InUse);
}

TEST(Win32DriveLock, AnInjectedFailureIsNoLock) {
  plat::fault::Reset();
  plat::fault::FailNth(plat::fault::Call::DriveLock, 1);
  DriveLock lock;
  EXPECT_EQ(lock.Take(Env("DOSEDESK_TEST_FIXED")), LockOutcome::Unavailable);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.Take(Env("DOSEDESK_TEST_FIXED")), LockOutcome::Held);
  plat::fault::Reset();
}

} // namespace
