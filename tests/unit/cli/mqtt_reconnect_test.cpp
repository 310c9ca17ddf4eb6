// The reconnect schedule of dosedesk-cli mqtt over a long outage.
#include <gtest/gtest.h>

#include <vector>

#include "cli/mqtt.h"

namespace {

TEST(ReconnectWait, DoublesFromOneSecondUpToAMinuteAndStartsOverAfterAConnection) {
  cli::ReconnectWait w;
  std::vector<double> waits;
  for (int i = 0; i < 200; ++i) waits.push_back(w.Next()); // well over three hours away
  const std::vector<double> first = {1, 2, 4, 8, 16, 32, 60, 60};
  EXPECT_EQ(std::vector<double>(waits.begin(), waits.begin() + 8), first);
  for (double x : waits) EXPECT_LE(x, 60.0);
  EXPECT_EQ(waits.back(), 60.0);
  w.Reset();
  EXPECT_EQ(w.Next(), 1.0);
  EXPECT_EQ(w.Next(), 2.0);
}

} // namespace
