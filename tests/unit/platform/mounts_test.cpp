// The POSIX volume scan's mount table, fed crafted lines and a crafted
// /sys/block, so escapes and the removable lookup are checked on any machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/mounts.h"
#include "tests/unit/test_files.h"

namespace {

using plat::mounts::MountEntry;

// Device fields are ordinary names; mount points carry the escapes the kernel
// writes: space \040, tab \011, backslash \134, one at the very end of a
// field, and backslashes that are not a whole octal escape.
const char kTable[] =
    "/dev/vda / ext4 rw,relatime 0 0\n"
    "proc /proc proc rw,nosuid 0 0\n"
    "tmpfs /media/tmp tmpfs rw 0 0\n"
    "/dev/sdb1 /media/usb\\040stick vfat rw 0 0\n"
    "/dev/sdb2 /media/tab\\011here vfat rw 0 0\n"
    "/dev/mmcblk0p1 /media/back\\134slash vfat rw 0 0\n"
    "/dev/sdc /media/ends\\040 vfat rw 0 0\n"
    "/dev/sda3 /media/\\134 ext4 rw 0 0\n"
    "/dev/sda4 /media/cut\\04 ext4 rw 0 0\n"
    "/dev/sda5 /media/not\\981octal ext4 rw 0 0\n"
    "\n"
    "/dev/sdb3 /media/over vfat rw 0 0\n"
    "/dev/sda6 /media/over ext4 rw 0 0\n"
    "/dev/sda7 /media/under ext4 rw 0 0\n"
    "/dev/sdb4 /media/under vfat rw 0 0\n"
    "/dev/nvme0n1p2 /media/nvme ext4 rw 0 0\n"
    "/dev/mmcblk1p1 /media/nocard vfat rw 0 0\n";

std::vector<MountEntry> Table() {
  std::istringstream in(kTable);
  return plat::mounts::Parse(in);
}

TEST(MountTable, BlockDeviceLinesWithTheirEscapesDecoded) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/dev/vda", "/"},
      {"/dev/sdb1", "/media/usb stick"},
      {"/dev/sdb2", "/media/tab\there"},
      {"/dev/mmcblk0p1", "/media/back\\slash"},
      {"/dev/sdc", "/media/ends "},
      {"/dev/sda3", "/media/\\"},
      {"/dev/sda4", "/media/cut\\04"},
      {"/dev/sda5", "/media/not\\981octal"},
      {"/dev/sdb3", "/media/over"},
      {"/dev/sda6", "/media/over"},
      {"/dev/sda7", "/media/under"},
      {"/dev/sdb4", "/media/under"},
      {"/dev/nvme0n1p2", "/media/nvme"},
      {"/dev/mmcblk1p1", "/media/nocard"},
  };
  std::vector<std::pair<std::string, std::string>> got;
  for (const MountEntry& m : Table()) got.emplace_back(m.device, m.mountPoint);
  EXPECT_EQ(got, expected);

  EXPECT_EQ(plat::mounts::UnescapeField("a\\040\\011\\012\\134z"), "a \t\n\\z");
  EXPECT_EQ(plat::mounts::UnescapeField("\\040"), " ");
  EXPECT_EQ(plat::mounts::UnescapeField("end\\"), "end\\");
  EXPECT_EQ(plat::mounts::UnescapeField(""), "");
}

TEST(MountTable, RemovableLookup) {
  testutil::TempDir sys("sysblock");
  for (const auto& [disk, flag] :
       std::vector<std::pair<const char*, const char*>>{{"vda", "0"},
                                                        {"sda", "0"},
                                                        {"sdb", "1"},
                                                        {"sdc", "1"},
                                                        {"mmcblk0", "1"},
                                                        {"nvme0n1", "0"}}) {
    std::filesystem::create_directories(sys.path() / disk);
    std::ofstream(sys.path() / disk / "removable") << flag << "\n";
  }
  const std::vector<MountEntry> table = Table();
  const struct {
    const char* root;
    bool removable;
  } cases[] = {
      {"/media/usb stick", true}, // partition of a removable disk
      {"/media/tab\there", true},
      {"/media/back\\slash", true}, // mmcblk0p1 -> mmcblk0
      {"/media/ends ", true}, // the whole disk itself
      {"/", false},
      {"/media/\\", false},
      {"/media/over", false}, // the last mount on a point is the visible one
      {"/media/under", true},
      {"/media/nvme", false}, // nvme0n1p2 -> nvme0n1
      {"/media/nocard", false}, // no flag to read
      {"/media/tmp", false}, // not a block device
      {"/proc", false},
      {"/media/usb\\040stick", false}, // the escaped form is not the mount point
      {"/media/usb", false},
      {"/media/ends", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(plat::mounts::MountIsRemovable(table, c.root, sys.str()), c.removable);
  }
}

} // namespace
