/*
 * Keeps a fixed local time under a mutex, so flag and time change together, and an atomic cap on
 * sleep lengths.
 */
#include <atomic>
#include <mutex>

#include "platform/common/clock_override.h"
#include "platform/testing.h"

namespace plat {
namespace {
std::mutex g_m;
bool g_set = false;
LocalTime g_time;
} // namespace

void SetClockOverride(const LocalTime* t) {
  std::lock_guard<std::mutex> g(g_m);
  g_set = t != nullptr;
  if (t) g_time = *t;
}

bool ClockOverridden(LocalTime* out) {
  std::lock_guard<std::mutex> g(g_m);
  if (g_set && out) *out = g_time;
  return g_set;
}

namespace {
std::atomic<int> g_sleepCap{0};
} // namespace

void SetSleepCap(int ms) { g_sleepCap = ms; }

// A cap of 0 or less changes nothing; with a cap of 5, 100 becomes 5 and 3 stays 3.
int CappedSleep(int ms) {
  const int cap = g_sleepCap.load();
  return cap > 0 && ms > cap ? cap : ms;
}

} // namespace plat
