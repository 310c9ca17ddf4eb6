#include <mutex>

#include "platform/clock.h"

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

} // namespace plat
