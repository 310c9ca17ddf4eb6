// The drive lock between processes: the holders are other processes of
// this test (forked, some as another user, some in a mount namespace of
// their own), because the lock is meant for other programs, not threads.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive_lock.h"
#include "platform/fault.h"
#include "tests/unit/test_files.h"

namespace {

namespace fs = std::filesystem;
using plat::DriveLock;
using plat::LockOutcome;
using testutil::TempDir;

const char* Text(LockOutcome o) {
  switch (o) {
    case LockOutcome::Held: return "held";
    case LockOutcome::InUse: return "in use";
    case LockOutcome::Unavailable: return "unavailable";
  }
  return "?";
}

// Another process that runs `body`, which returns its report (one line),
// and then waits until it is told to end or killed. It never returns into
// the test's code: it ends by _exit, so no destructor of the parent's
// objects runs twice.
class Child {
 public:
  explicit Child(const std::function<std::string()>& body) {
    if (pipe(toChild_) != 0 || pipe(toParent_) != 0) return;
    pid_ = fork();
    if (pid_ != 0) {
      close(toChild_[0]);
      close(toParent_[1]);
      return;
    }
    close(toChild_[1]);
    close(toParent_[0]);
    const std::string report = body() + "\n";
    (void)!write(toParent_[1], report.data(), report.size());
    char c;
    (void)!read(toChild_[0], &c, 1); // the parent's word, or its end
    _exit(0);
  }
  ~Child() {
    Kill();
    if (pid_ > 0) {
      close(toChild_[1]);
      close(toParent_[0]);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // What body returned.
  std::string Report() {
    std::string out;
    char c;
    while (pid_ > 0 && read(toParent_[0], &c, 1) == 1 && c != '\n') out += c;
    return out;
  }
  void Kill() { // SIGKILL: no destructor, no Release
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int toChild_[2] = {-1, -1};
  int toParent_[2] = {-1, -1};
};

std::string TakeAndReport(const std::string& root, DriveLock& lock) {
  const LockOutcome o = lock.Take(root);
  return o == LockOutcome::Unavailable ? std::string("unavailable: ") + lock.error() : Text(o);
}

// For a child that holds the drive until it is killed: a lock that outlives
// the body (the child ends by _exit or SIGKILL, never by destructors).
DriveLock& KeptLock() { return *new DriveLock; }

// A user id no account has: another local user, made for the test.
uid_t UnusedUid() {
  for (uid_t id = 47000;; ++id)
    if (!getpwuid(id)) return id;
}

// In a child only: become that user for good.
bool BecomeUser(uid_t id) {
  return setgroups(0, nullptr) == 0 && setgid(id) == 0 && setuid(id) == 0;
}

class DriveLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::fault::Reset();
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old) saved_ = old;
    // A runtime folder the test can look into: the lock must leave nothing there.
    setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    plat::fault::Reset();
  }

  TempDir runtime{"runtime"};
  TempDir drive{"drive"};
  std::optional<std::string> saved_;
};

TEST_F(DriveLockTest, OneHolderPerDriveHoweverItIsSpeltOrReached) {
  TempDir links{"links"};
  fs::create_directory_symlink(drive.path(), links / "alias");
  const std::string alias = (links / "alias").string();
  DriveLock first, second;
  ASSERT_EQ(first.Take(drive.str()), LockOutcome::Held);
  for (const std::string& spelt : {drive.str(), drive.str() + "/", drive.str() + "/.",
                                   drive.str() + "//", alias, alias + "/"}) {
    SCOPED_TRACE(spelt);
    EXPECT_EQ(plat::DriveLockName(spelt), plat::DriveLockName(drive.str()));
    EXPECT_EQ(second.Take(spelt), LockOutcome::InUse);
    EXPECT_FALSE(second.held());
  }
  TempDir other{"other"};
  EXPECT_NE(plat::DriveLockName(other.str()), plat::DriveLockName(drive.str()));
  EXPECT_EQ(second.Take(other.str()), LockOutcome::Held);
  first.Release();
  EXPECT_EQ(second.Take(drive.str()), LockOutcome::Held); // and lets go of "other"
  EXPECT_EQ(first.Take(other.str()), LockOutcome::Held);
  second.Release();
  first.Release();
  // Nothing is ever written on the drive, nor anywhere else.
  EXPECT_TRUE(fs::is_empty(drive.path()));
  EXPECT_TRUE(fs::is_empty(runtime.path()));
}

// A program whose drive vanished holds its lock until it notices. A folder
// made meanwhile on the same file system may get the removed root's inode
// number (ext4 gives it out again at once): it is another drive all the
// same, free for the next program.
TEST_F(DriveLockTest, AFolderGivenARemovedRootsInodeIsAnotherDrive) {
  DriveLock stale;
  bool reused = false;
  for (int attempt = 0; attempt < 100 && !reused; ++attempt) {
    auto vanished = std::make_unique<TempDir>("vanished");
    struct stat old;
    ASSERT_EQ(stat(vanished->str().c_str(), &old), 0);
    ASSERT_EQ(stale.Take(vanished->str()), LockOutcome::Held);
    const std::string oldName = plat::DriveLockName(vanished->str());
    vanished.reset(); // removed under its holder
    TempDir fresh{"fresh"};
    struct stat now;
    ASSERT_EQ(stat(fresh.str().c_str(), &now), 0);
    if (now.st_dev != old.st_dev || now.st_ino != old.st_ino) continue; // someone else got it
    reused = true;
    EXPECT_NE(plat::DriveLockName(fresh.str()), oldName);
    DriveLock mine;
    EXPECT_EQ(mine.Take(fresh.str()), LockOutcome::Held) << "a vanished drive's holder holds it";
  }
  if (!reused) GTEST_SKIP() << "no new folder got a removed one's inode number here";
}

// kill -9 of the holder: no Release runs, and the drive is free at once.
TEST_F(DriveLockTest, AKilledHolderLeavesTheDriveFree) {
  const std::string root = drive.str();
  Child holder([&] { return TakeAndReport(root, KeptLock()); });
  ASSERT_EQ(holder.Report(), "held");
  DriveLock mine;
  EXPECT_EQ(mine.Take(root), LockOutcome::InUse);
  holder.Kill();
  EXPECT_EQ(mine.Take(root), LockOutcome::Held);
}

// The lock once was a file in $XDG_RUNTIME_DIR or /tmp: another environment
// gave another lock, and another user could make the file 0600 and shut
// everyone out. Every combination of users (root and one made here) and
// environments (with and without a runtime folder) meets the same lock, a
// holder of either user is "in use" to the other, and a killed one frees it.
TEST_F(DriveLockTest, EveryUserAndEnvironmentMeetsTheSameLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a holder as another user";
  const uid_t other = UnusedUid();
  const std::string root = drive.str();
  TempDir elsewhere{"runtime-elsewhere"};
  struct Env {
    const char* name;
    std::function<void()> apply;
  };
  const std::vector<Env> envs = {
      {"no runtime folder", [] { unsetenv("XDG_RUNTIME_DIR"); }},
      {"a missing runtime folder", [] { setenv("XDG_RUNTIME_DIR", "/nonexistent-dd-runtime", 1); }},
      {"another runtime folder", [&] { setenv("XDG_RUNTIME_DIR", elsewhere.str().c_str(), 1); }},
  };
  for (const Env& env : envs) {
    for (bool otherHolds : {true, false}) {
      SCOPED_TRACE(std::string(env.name) +
                   (otherHolds ? ", the other user holds" : ", root holds"));
      const auto asOther = [&] {
        return [&] {
          env.apply();
          if (!BecomeUser(other)) return std::string("could not become the other user");
          if (getuid() != other) return std::string("still root");
          return TakeAndReport(root, KeptLock());
        };
      };
      DriveLock mine;
      if (otherHolds) {
        Child holder(asOther());
        ASSERT_EQ(holder.Report(), "held");
        EXPECT_EQ(mine.Take(root), LockOutcome::InUse) << mine.error();
        holder.Kill();
        EXPECT_EQ(mine.Take(root), LockOutcome::Held) << mine.error();
      } else {
        env.apply(); // root's side in this environment too
        ASSERT_EQ(mine.Take(root), LockOutcome::Held) << mine.error();
        setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
        Child taker(asOther());
        EXPECT_EQ(taker.Report(), "in use");
      }
    }
  }
  EXPECT_TRUE(fs::is_empty(runtime.path()));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// A bind mount of the drive is another path to the same folder: in a mount
// namespace of the child's own, on a tmpfs of its own.
TEST_F(DriveLockTest, ABindMountOfTheDriveIsTheSameDrive) {
  TempDir scratch{"bind"};
  const std::string base = scratch.str();
  Child inNamespace([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0) return std::string("skip: unshare -m: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("skip: private mounts: ") + std::strerror(errno);
    if (mount("tmpfs", base.c_str(), "tmpfs", 0, "size=1m") != 0)
      return std::string("skip: tmpfs: ") + std::strerror(errno);
    const std::string root = base + "/drive", alias = base + "/alias";
    if (mkdir(root.c_str(), 0755) != 0 || mkdir(alias.c_str(), 0755) != 0)
      return std::string("mkdir: ") + std::strerror(errno);
    if (mount(root.c_str(), alias.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return std::string("skip: bind mount: ") + std::strerror(errno);
    DriveLock first, second;
    std::string out = TakeAndReport(root, first);
    out += ", " + TakeAndReport(alias, second);
    if (plat::DriveLockName(root) != plat::DriveLockName(alias)) out += ", named apart";
    return out;
  });
  const std::string report = inNamespace.Report();
  if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report.substr(6);
  EXPECT_EQ(report, "held, in use");
}

TEST_F(DriveLockTest, AnInjectedFailureIsNoLockAndTheNextTakeWorks) {
  DriveLock lock;
  plat::fault::FailNth(plat::fault::Call::DriveLock, 1);
  EXPECT_EQ(lock.Take(drive.str()), LockOutcome::Unavailable);
  EXPECT_FALSE(lock.held());
  EXPECT_NE(lock.error().find(plat::DriveLockName(drive.str())), std::string::npos) << lock.error();
  EXPECT_EQ(lock.Take(drive.str()), LockOutcome::Held);
  EXPECT_EQ(plat::fault::Calls(plat::fault::Call::DriveLock), 2);
}

// Several processes take and release one drive's lock as fast as they can;
// each marks a shared file while it holds the lock and looks whether the
// mark stayed its own. A second holder at any moment shows as a mark that
// is not free on entry or not its own before leaving.
TEST_F(DriveLockTest, ProcessesTakingTurnsNeverHoldOneDriveAtOnce) {
  constexpr int kProcs = 8, kRounds = 300;
  const std::string root = drive.str();
  const std::string mark = (runtime / "mark").string();
  const std::string kFree(12, '-');
  {
    const int fd = open(mark.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, kFree.data(), kFree.size()), static_cast<ssize_t>(kFree.size()));
    close(fd);
  }
  struct Result {
    int failure; // 0, or the line below that saw two holders or failed
    long waits; // Takes that found the drive in use
  };
  int results[2];
  ASSERT_EQ(pipe(results), 0);
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcs; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid > 0) {
      pids.push_back(pid);
      continue;
    }
    Result r{0, 0};
    char own[13];
    std::snprintf(own, sizeof own, "%012d", static_cast<int>(getpid()));
    const int fd = open(mark.c_str(), O_RDWR);
    DriveLock lock;
    for (int round = 0; round < kRounds && fd >= 0 && !r.failure; ++round) {
      LockOutcome o;
      while ((o = lock.Take(root)) == LockOutcome::InUse) {
        ++r.waits;
        sched_yield();
      }
      char seen[12];
      if (o != LockOutcome::Held) {
        r.failure = __LINE__;
      } else if (pread(fd, seen, 12, 0) != 12 || std::memcmp(seen, kFree.data(), 12) != 0) {
        r.failure = __LINE__; // someone else's mark: it holds the drive too
      } else if (pwrite(fd, own, 12, 0) != 12) {
        r.failure = __LINE__;
      } else {
        usleep(20);
        if (pread(fd, seen, 12, 0) != 12 || std::memcmp(seen, own, 12) != 0)
          r.failure = __LINE__; // overwritten while this one held the drive
        else if (pwrite(fd, kFree.data(), 12, 0) != 12)
          r.failure = __LINE__;
      }
      lock.Release();
    }
    if (fd < 0) r.failure = __LINE__;
    (void)!write(results[1], &r, sizeof r);
    _exit(0);
  }
  close(results[1]);
  long waits = 0;
  for (int p = 0; p < kProcs; ++p) {
    Result r{};
    ASSERT_EQ(read(results[0], &r, sizeof r), static_cast<ssize_t>(sizeof r));
    EXPECT_EQ(r.failure, 0) << "two holders at once (or a failure), seen at line " << r.failure;
    waits += r.waits;
  }
  close(results[0]);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  // Else the processes never met and the test showed nothing.
  EXPECT_GT(waits, 0);
}

} // namespace
