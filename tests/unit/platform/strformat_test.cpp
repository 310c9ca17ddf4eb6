// StrFormat keeps a small buffer on the stack and grows past it: the lengths
// on either side of that buffer's size are where a text loses its last
// character or gains a NUL.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/strformat.h"

namespace {

TEST(StrFormat, EveryLengthAroundTheSmallBufferComesOutWhole) {
  for (std::size_t len : {0u, 1u, 62u, 63u, 64u, 65u, 66u, 127u, 128u, 129u, 1000u, 70000u}) {
    SCOPED_TRACE(len);
    std::string text;
    for (std::size_t i = 0; i < len; ++i) text.push_back(static_cast<char>('a' + i % 26));
    const std::string out = StrFormat("%s", text.c_str());
    EXPECT_EQ(out.size(), len);
    EXPECT_EQ(out, text);
    // The same length built from a prefix and a formatted number, so the
    // arguments are consumed twice (once per buffer) and must agree.
    if (len >= 8) {
      const std::string viaNumber = StrFormat("%s%08d", text.substr(0, len - 8).c_str(), 1234567);
      EXPECT_EQ(viaNumber, text.substr(0, len - 8) + "01234567");
    }
  }
}

TEST(StrFormat, HugeReadingKeepsEveryDigit) {
  // A reading of 1e300 printed with three decimals is about 305 characters;
  // a diary row carries all of it.
  char expected[400];
  const int n = std::snprintf(expected, sizeof expected, "%0.3f", 1e300);
  ASSERT_GT(n, 64);
  ASSERT_LT(n, static_cast<int>(sizeof expected));
  EXPECT_EQ(StrFormat("%0.3f", 1e300), std::string(expected, static_cast<std::size_t>(n)));
  EXPECT_EQ(StrFormat("%0.3f", -1e300), "-" + std::string(expected, static_cast<std::size_t>(n)));
}

} // namespace
