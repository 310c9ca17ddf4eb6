// The clock seam's side of the test hooks of platform/testing.h, for the
// per-platform clocks.
#pragma once
#include "platform/clock.h"

namespace plat {

bool ClockOverridden(LocalTime* out); // true, with the fixed time, when a test set one
int CappedSleep(int ms); // ms, or the test's cap when it is shorter

} // namespace plat
