// The mount table behind the POSIX volume scan, declared so that tests can
// feed it crafted lines and a crafted /sys/block folder.
#pragma once
#include <istream>
#include <string>
#include <vector>

namespace plat::mounts {

struct MountEntry {
  std::string device;
  std::string mountPoint;
};

// /proc/self/mounts escapes space, tab, newline and backslash as \ooo.
std::string UnescapeField(const std::string& s);
// The block-device lines of a table in /proc/self/mounts form, in table order.
std::vector<MountEntry> Parse(std::istream& table);
// Whether the device's disk reads 1 in <sysBlock>/<disk>/removable.
bool DeviceIsRemovable(const std::string& device, const std::string& sysBlock);
// Whether the mount visible at root (the last one on it) is removable.
bool MountIsRemovable(const std::vector<MountEntry>& table, const std::string& root,
                      const std::string& sysBlock);

} // namespace plat::mounts
