// Two faults in one session: a call that fails or comes up short at N, then
// a second from M > N on (one failing call, one short one, a burst of eight
// failing calls, or every call failing from M on), over the scripted session (scripted_session.h) with
// its records, crossings, clear and two more choices of the diary. Such
// pairs find the faults a single one cannot: a repair that fails after a torn
// write, a put-back that fails after a short title row.
//
// N runs over every seam call of the steps that touch the diary; M over a
// sample of the calls after it (the next few, where the repair of N's damage
// happens, and a few further on, where the next record or choice meets it).
// What holds is what every session checks after every step: the diary is
// whole rows and the closing tags (or a torn piece only while the program
// knows of it, which the next append or choice takes away), the count equals
// the rows, no row already written is lost, and every message is true.
// (Whether an untold difference from the clean session is a dialog that
// could not open depends on where the first fault moved the second one to:
// the single-fault sweep holds that rule.)
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/unit/reliability/scripted_session.h"

namespace {

using plat::fault::Outcome;
using reliability::FaultPlan;
using reliability::ScriptedSession;
using reliability::Session;

// The seam calls after N at which the second fault comes.
constexpr long kSecondAfter[] = {1, 2, 3, 4, 6, 9, 14};
constexpr int kShards = 8;

const Session& CleanWithChoices() {
  static const Session s = [] {
    FaultPlan p;
    p.rechoose = true;
    ScriptedSession session;
    return session.Run(p);
  }();
  return s;
}

// The seam calls made by the steps that touch the diary.
std::vector<long> DiaryCalls(const Session& clean) {
  static const char* const kDiarySteps[] = {"choose diary",
                                            "record now",
                                            "tick into alarm",
                                            "auto record",
                                            "tick out of alarm",
                                            "choose diary again",
                                            "record after choosing again",
                                            "clear",
                                            "record after clear",
                                            "choose diary after clear",
                                            "record at the end"};
  std::vector<long> calls;
  for (std::size_t i = 0; i < clean.stepNames.size(); ++i) {
    bool diary = false;
    for (const char* name : kDiarySteps) diary |= clean.stepNames[i] == name;
    if (!diary) continue;
    for (long n = i == 0 ? 1 : clean.stepEnds[i - 1] + 1; n <= clean.stepEnds[i]; ++n)
      calls.push_back(n);
  }
  return calls;
}

struct Second {
  const char* name;
  Outcome how;
  bool sticky;
  long burst;
};
// One failing or short call; a burst of failing calls after which the medium
// works again (a repair that fails, then a record that must not land after
// the torn piece); every call failing from then on.
constexpr Second kSeconds[] = {{"fails", Outcome::Fail, false, 1},
                               {"comes up short", Outcome::Short, false, 1},
                               {"and the next 7 calls fail", Outcome::Fail, false, 8},
                               {"and every later call fail", Outcome::Fail, true, 1}};

struct PairParam {
  Outcome first;
  int shard;
};

class PairSweep : public ::testing::TestWithParam<PairParam> {};

TEST(PairSweepClean, SessionWithChoicesDoesEverything) {
  const Session& c = CleanWithChoices();
  ASSERT_FALSE(::testing::Test::HasFailure());
  EXPECT_EQ(c.end, Session::Normal);
  ASSERT_TRUE(c.diaryExists);
  const reliability::DiaryShape shape = reliability::CheckDiary(c.diary);
  ASSERT_TRUE(shape.ok) << shape.problem;
  // Cleared after six records; one more, then the choice after the clear
  // adds a title row and the last record follows it.
  EXPECT_EQ(shape.records, 2);
  EXPECT_EQ(shape.titles, 1);
  std::printf("clean session with choices: %ld seam calls, %zu of them in diary steps\n", c.calls,
              DiaryCalls(c).size());
}

TEST_P(PairSweep, ShortOrFailedCallThenASecondFault) {
  const Session& c = CleanWithChoices();
  ASSERT_EQ(c.end, Session::Normal);
  const std::vector<long> firsts = DiaryCalls(c);
  ASSERT_FALSE(firsts.empty());
  const char* firstName = GetParam().first == Outcome::Fail ? "fails" : "comes up short";
  int counts[3] = {}, sessions = 0;
  for (std::size_t i = GetParam().shard; i < firsts.size(); i += kShards) {
    const long n = firsts[i];
    for (const Second& second : kSeconds) {
      for (long after : kSecondAfter) {
        const long m = n + after;
        if (m > c.calls) break;
        SCOPED_TRACE("seam call " + std::to_string(n) + " " + firstName + " (in step \"" +
                     reliability::StepOf(c, n) + "\"), then call " + std::to_string(m) + " " +
                     second.name + " (in step \"" + reliability::StepOf(c, m) + "\")");
        FaultPlan plan;
        plan.kind = FaultPlan::NthAny;
        plan.n = n;
        plan.how = GetParam().first;
        plan.m = m;
        plan.secondHow = second.how;
        plan.secondSticky = second.sticky;
        plan.secondBurst = second.burst;
        plan.rechoose = true;
        ScriptedSession session;
        const Session s = session.Run(plan);
        ++sessions;
        ++counts[s.end];
        EXPECT_GE(s.calls, n) << "the first fault was never reached";
        if (::testing::Test::HasFailure()) {
          ADD_FAILURE() << "the session:\n" << s.story << "the diary:\n" << s.diary;
          return; // the first failing pair is the one to look at
        }
      }
    }
  }
  std::printf("first %s, shard %d: %d sessions: %d normal, %d lost instrument, %d diary message\n",
              firstName, GetParam().shard, sessions, counts[0], counts[1], counts[2]);
}

std::vector<PairParam> AllShards() {
  std::vector<PairParam> v;
  for (Outcome how : {Outcome::Short, Outcome::Fail})
    for (int i = 0; i < kShards; ++i) v.push_back({how, i});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Pairs, PairSweep, ::testing::ValuesIn(AllShards()),
                         [](const ::testing::TestParamInfo<PairParam>& info) {
                           return std::string(info.param.first == Outcome::Fail ? "Fail"
                                                                                : "Short") +
                                  "_" + std::to_string(info.param.shard);
                         });

} // namespace
