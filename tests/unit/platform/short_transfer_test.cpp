// An injected short transfer is short on every file system: the exchange
// files bypass the cache, and ext4 then refuses a half-block transfer, while
// tmpfs takes it (with the bypass or through the fallback open). The same
// checks run in the temporary folder, the working folder and /dev/shm, so
// the result is seen not to depend on where TMPDIR points.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fault.h"
#include "platform/files.h"
#include "tests/unit/test_files.h"

namespace {

namespace fs = std::filesystem;
namespace fault = plat::fault;

class Folder {
 public:
  explicit Folder(const fs::path& base) {
    std::string tmpl = (base / "dd-short-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void Write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// How many leading bytes of `now` differ from `old`, and whether anything
// after them differs too.
struct Change {
  std::size_t prefix = 0;
  bool beyond = false;
};
Change Compare(const std::string& old, const std::string& now) {
  Change c;
  if (old.size() != now.size()) {
    c.beyond = true;
    return c;
  }
  while (c.prefix < now.size() && now[c.prefix] != old[c.prefix]) ++c.prefix;
  c.beyond = old.compare(c.prefix, std::string::npos, now, c.prefix, std::string::npos) != 0;
  return c;
}

std::vector<fs::path> Bases() {
  std::vector<fs::path> bases{fs::temp_directory_path(), fs::current_path()};
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec)) bases.push_back("/dev/shm");
  return bases;
}

std::string DirectNote(const fs::path& dir);

// Runs body in a new folder in each of Bases(). The working folder and
// /dev/shm are extras; a folder must be made in the temporary one.
void InEveryBase(const std::function<void(const fs::path& dir)>& body) {
  for (const fs::path& base : Bases()) {
    Folder dir(base);
    if (dir.path().empty()) {
      EXPECT_NE(base, fs::temp_directory_path()) << "cannot make a folder in " << base;
      continue;
    }
    SCOPED_TRACE(DirectNote(dir.path()));
    body(dir.path());
  }
}

std::string DirectNote(const fs::path& dir) {
  const std::string probe = (dir / "probe").string();
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_DIRECT, 0644);
  if (fd >= 0) ::close(fd);
  fs::remove(probe);
  return dir.string() + (fd >= 0 ? " (cache bypassed)" : " (cache fallback)");
}

class ShortTransfer : public ::testing::Test {
 protected:
  void SetUp() override { fault::Reset(); }
  void TearDown() override { fault::Reset(); }
};

TEST_F(ShortTransfer, ExchangeWriteReportsHalfAndChangesNoMore) {
  InEveryBase([](const fs::path& dir) {
    const fs::path file = dir / "ZATA.TXT";
    const std::string old(1024, 'o');
    Write(file, old);
    auto* block = static_cast<char*>(plat::AllocPages(512));
    ASSERT_NE(block, nullptr);
    std::memset(block, 'n', 512);

    plat::FileHandle h = plat::OpenFile(file.string(), plat::OpenKind::ExchangeWrite);
    ASSERT_NE(h, plat::kNoFile);
    fault::FailNth(fault::Call::WriteAt, 1, fault::Outcome::Short);
    EXPECT_EQ(plat::WriteAt(h, 0, block, 512), static_cast<long long>(fault::ShortLength(512)));
    const Change c = Compare(old, testutil::ReadFile(file));
    EXPECT_LE(c.prefix, fault::ShortLength(512));
    EXPECT_FALSE(c.beyond);
    // The handle is still good for a whole block.
    EXPECT_EQ(plat::WriteAt(h, 0, block, 512), 512);
    EXPECT_TRUE(plat::CloseFile(h));
    EXPECT_EQ(testutil::ReadFile(file), std::string(512, 'n') + std::string(512, 'o'));
    plat::FreePages(block, 512);
  });
}

TEST_F(ShortTransfer, ExchangeReadHandsOverExactlyHalf) {
  InEveryBase([](const fs::path& dir) {
    const fs::path file = dir / "DATA.TXT";
    Write(file, std::string(512, 'd'));
    auto* buf = static_cast<char*>(plat::AllocPages(512));
    ASSERT_NE(buf, nullptr);
    std::memset(buf, 'x', 512);

    plat::FileHandle h = plat::OpenFile(file.string(), plat::OpenKind::ExchangeRead);
    ASSERT_NE(h, plat::kNoFile);
    fault::FailNth(fault::Call::ReadAt, 1, fault::Outcome::Short);
    const std::size_t half = fault::ShortLength(512);
    EXPECT_EQ(plat::ReadAt(h, 0, buf, 512), static_cast<long long>(half));
    EXPECT_EQ(std::string(buf, 512), std::string(half, 'd') + std::string(512 - half, 'x'));
    EXPECT_EQ(plat::ReadAt(h, 0, buf, 512), 512);
    EXPECT_EQ(std::string(buf, 512), std::string(512, 'd'));
    plat::CloseFile(h);
    plat::FreePages(buf, 512);
  });
}

TEST_F(ShortTransfer, DiaryTransfersMoveExactlyHalf) {
  InEveryBase([](const fs::path& dir) {
    const fs::path file = dir / "diary.htm";
    const std::string old(300, 'o');
    Write(file, old);
    const std::string text(101, 'n');
    const std::size_t half = fault::ShortLength(text.size());

    plat::FileHandle h = plat::OpenFile(file.string(), plat::OpenKind::DiaryReadWrite);
    ASSERT_NE(h, plat::kNoFile);
    fault::FailNth(fault::Call::WriteAt, 1, fault::Outcome::Short);
    EXPECT_EQ(plat::WriteAt(h, 7, text.data(), text.size()), static_cast<long long>(half));
    EXPECT_EQ(testutil::ReadFile(file),
              old.substr(0, 7) + std::string(half, 'n') + old.substr(7 + half));

    std::string got(text.size(), 'x');
    fault::FailNth(fault::Call::ReadAt, 1, fault::Outcome::Short);
    EXPECT_EQ(plat::ReadAt(h, 7, got.data(), got.size()), static_cast<long long>(half));
    EXPECT_EQ(got, std::string(half, 'n') + std::string(text.size() - half, 'x'));
    plat::CloseFile(h);
  });
}

} // namespace
