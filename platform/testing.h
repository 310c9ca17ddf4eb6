// Hooks for the tests, apart from the product's seams: no product code calls
// them. The seams honour them (files.h's volume scan, clock.h's clock and
// sleeps), so a test can run the real code on a fixed world.
#pragma once
#include <string>
#include <vector>

#include "platform/clock.h"

namespace plat {

// POSIX: replace the mount-table scan with a fixed list of folders, whose
// order is the scan order (nullptr: the real scan). The Windows build
// ignores it.
struct FakeVolume {
  std::string root;
  bool removable;
};
void SetVolumeOverride(const std::vector<FakeVolume>* volumes);

// A fixed clock (nullptr: the real one).
void SetClockOverride(const LocalTime* t);
// No sleep lasts longer than `ms` (0: sleeps as asked), so that sessions of
// many fixed pauses run fast.
void SetSleepCap(int ms);

} // namespace plat
