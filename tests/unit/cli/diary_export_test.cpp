#include <gtest/gtest.h>

#include <string>

#include "cli/diary_export.h"

namespace {

TEST(DiaryExport, OnlyNumbersAReaderCanHoldCountAsNumbers) {
  const std::string longest(308, '9');
  const struct {
    std::string cell;
    bool number;
  } cases[] = {
      {"0", true},
      {"-0.25", true},
      {"12.500", true},
      {longest, true},
      {longest + ".5", true},
      {"", false},
      {"-", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"1e5", false},
      {"nan", false},
      {"inf", false},
      {"1 ", false},
      {"+1", false},
      {"1" + longest, false},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::IsPlainNumber(c.cell), c.number) << c.cell;
}

} // namespace
