// The whole scripted session (scripted_session.h) is run once clean to count
// its seam calls; then every one of those calls is made to fail (and,
// separately, to come up short) in a session of its own. Whatever fails, the
// session must end in one of the ways the program knows: normally, with the
// lost-instrument message, or with a diary message; and it must never crash,
// hang, leave a thread running, leak a handle or leave a damaged diary on disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/unit/reliability/scripted_session.h"

namespace {

using plat::fault::Outcome;
using reliability::Clean;
using reliability::CleanRun;
using reliability::ScriptedSession;
using reliability::Session;
using reliability::StepOf;
using reliability::StepStart;

TEST(CleanSession, DoesEverythingTheSweepMeasuresAgainst) {
  const CleanRun& c = Clean();
  ASSERT_FALSE(::testing::Test::HasFailure());
  EXPECT_EQ(c.s.end, Session::Normal);
  EXPECT_EQ(c.lastCommand, "a"); // the exit sequence went out
  ASSERT_TRUE(c.s.diaryExists);
  const reliability::DiaryShape shape = reliability::CheckDiary(c.s.diary);
  ASSERT_TRUE(shape.ok) << shape.problem;
  // Cleared after four records (now, crossing in, periodic, crossing out),
  // then one more: the cleared diary has no title row.
  EXPECT_EQ(shape.records, 1);
  EXPECT_EQ(shape.titles, 0);
  EXPECT_GT(c.s.calls, 60); // polls, commands and diary writes all went through the seams
  static const char* const kKinds[] = {"OpenFile",    "WriteAt",     "ReadAt",     "FileSize",
                                       "Truncate",    "FlushFile",   "CloseFile",  "AllocPages",
                                       "ListVolumes", "IsRemovable", "MessageBox", "FileDialog",
                                       "ShellOpen",   "StartThread", "Write",      "Rename",     "DriveLock"};
  static_assert(sizeof kKinds / sizeof kKinds[0] == static_cast<int>(plat::fault::Call::Count),
                "one name per kind");
  std::printf("clean session: %ld seam calls in %zu steps:", c.s.calls, c.s.stepEnds.size());
  for (int k = 0; k < static_cast<int>(plat::fault::Call::Count); ++k)
    if (c.s.perKind[k]) std::printf(" %s %ld", kKinds[k], c.s.perKind[k]);
  std::printf("\n");
}

struct SweepParam {
  Outcome how;
  int shard;
};
constexpr int kShards = 8;

class FaultSweep : public ::testing::TestWithParam<SweepParam> {};

// Sessions whose nth call fails, n = shard+1, shard+1+kShards, ...
TEST_P(FaultSweep, EverySeamCallFailing) {
  const CleanRun& c = Clean();
  ASSERT_EQ(c.s.end, Session::Normal);
  const long closeStart = StepStart(c.s, "close");
  const long clearStart = StepStart(c.s, "clear"), clearEnd = StepStart(c.s, "record after clear");
  const long chooseStart = StepStart(c.s, "choose diary"), chooseEnd = StepStart(c.s, "record now");
  int counts[3] = {};
  for (long n = GetParam().shard + 1; n <= c.s.calls; n += kShards) {
    const std::string where = StepOf(c.s, n);
    SCOPED_TRACE("seam call " + std::to_string(n) + " of " + std::to_string(c.s.calls) +
                 (GetParam().how == Outcome::Fail ? " fails" : " comes up short") + ", in step \"" +
                 where + "\"");
    ScriptedSession session;
    const Session s = session.Run(n, GetParam().how);
    ++counts[s.end];
    EXPECT_GE(s.calls, n) << "the fault was never reached";
    if (s.end == Session::Normal && n <= closeStart) {
      // Nobody was told of anything, so the user's data must be what it is
      // without the fault, except where the failed call was the user's
      // dialog: a question that could not be asked, a file dialog that
      // could not open.
      EXPECT_EQ(session.LastCommand(), "a");
      const bool clearStep = n > clearStart && n <= clearEnd;
      const bool chooseStep = n > chooseStart && n <= chooseEnd;
      if (clearStep && s.diary != c.s.diary) {
        EXPECT_EQ(s.lastRecords, 5) << "a clear that did not happen lost or added records";
      } else if (chooseStep && !s.diaryExists) {
        // the dialog failed: no diary, nothing recorded
      } else {
        EXPECT_EQ(s.diaryExists, c.s.diaryExists);
        EXPECT_EQ(s.diary, c.s.diary)
            << "the diary differs from the clean session's and nobody was told";
      }
    }
    if (::testing::Test::HasFailure()) break; // the first failing call is the one to look at
  }
  std::printf("%s shard %d: %d normal, %d lost instrument, %d diary message\n",
              GetParam().how == Outcome::Fail ? "Fail" : "Short", GetParam().shard, counts[0],
              counts[1], counts[2]);
}

std::vector<SweepParam> AllShards() {
  std::vector<SweepParam> v;
  for (Outcome how : {Outcome::Fail, Outcome::Short})
    for (int i = 0; i < kShards; ++i) v.push_back({how, i});
  return v;
}

INSTANTIATE_TEST_SUITE_P(AllCalls, FaultSweep, ::testing::ValuesIn(AllShards()),
                         [](const ::testing::TestParamInfo<SweepParam>& info) {
                           return std::string(info.param.how == Outcome::Fail ? "Fail" : "Short") +
                                  "_" + std::to_string(info.param.shard);
                         });

} // namespace
