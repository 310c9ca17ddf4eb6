// The mode table and the rules every user of a mode code shares.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "link/mode.h"

namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

TEST(ModeTable, DisplayedModeShowsCodesAboveTheTableAsDose) {
  struct Case {
    int32_t code, shown;
  } cases[] = {
      {0, 0},   {1, 1},       {2, 2},    {3, 3}, {4, 4}, // every mode as itself
      {5, 2},   {7, 2},       {kMax, 2}, // above the table: Dose
      {-1, -1}, {kMin, kMin}, // below it: left alone, shown as nothing
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayedMode(c.code), c.shown) << c.code;
}

TEST(ModeTable, OnlyCodesInsideTheTableHaveARow) {
  for (int32_t code : {-1, kMin, kModeCount, kMax}) EXPECT_EQ(FindMode(code), nullptr) << code;
  for (int32_t code = 0; code < kModeCount; ++code) {
    ASSERT_NE(FindMode(code), nullptr) << code;
    EXPECT_EQ(ModeCode(FindMode(code)->mode), code);
  }
}

// A name used twice would make a mode unreachable from the command line, a
// title used twice would list one mode twice in the window, a diary cell
// used twice would read one mode's rows back as another's.
TEST(ModeTable, NamesAndTitlesTellTheModesApart) {
  for (int a = 0; a < kModeCount; ++a)
    for (int b = a + 1; b < kModeCount; ++b) {
      SCOPED_TRACE(testing::Message() << kModes[a].name << " and " << kModes[b].name);
      EXPECT_STRNE(kModes[a].name, kModes[b].name);
      EXPECT_NE(kModes[a].title, kModes[b].title);
      EXPECT_STRNE(kModes[a].readingName, kModes[b].readingName);
      EXPECT_NE(kModes[a].value, kModes[b].value);
      EXPECT_NE(kModes[a].threshold, kModes[b].threshold);
      EXPECT_NE(kModes[a].thresholdLetter, kModes[b].thresholdLetter);
      EXPECT_NE(kModes[a].diaryName, kModes[b].diaryName);
    }
}

// The detection block's list stops before the first flux mode: the modes
// it offers are the table's first ones, so the table must keep them first.
TEST(ModeTable, TheDetectionBlockOffersNoFluxMode) {
  const int offered = ModesOffered(kDetectionBlockType);
  EXPECT_EQ(offered, 3);
  for (int i = 0; i < kModeCount; ++i) EXPECT_EQ(kModes[i].perArea, i >= offered) << i;
  for (int32_t type : {0, 4, 6, 9, -5}) EXPECT_EQ(ModesOffered(type), kModeCount) << type;
}

} // namespace
