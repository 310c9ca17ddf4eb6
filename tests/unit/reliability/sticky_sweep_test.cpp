// Faults that persist: the scripted session (scripted_session.h) run with a
// disk that stops taking writes from its Nth write on (every write fails, or
// every write comes up short), a drive that vanishes from the Nth file open
// on, and everything failing from the Nth seam call of any kind on, for every
// N of the clean session's calls.
//
// Besides what every session checks (one close, workers joined, handles back,
// the diary whole and counted right after every step, rows already on disk
// never lost, each diary message held to the action that met the failure and
// a failed record told once per streak), a fault that persists must be found
// by the next exchange: it ends in the lost-instrument message unless it began
// after the last poll, and then nothing the user kept was lost without a word.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/unit/reliability/scripted_session.h"

namespace {

using plat::fault::Call;
using plat::fault::Outcome;
using reliability::Clean;
using reliability::CleanRun;
using reliability::FaultPlan;
using reliability::ScriptedSession;
using reliability::Session;

enum class Sweep { WritesFail, WritesShort, OpensFail, EverythingFails };

struct StickyParam {
  Sweep sweep;
  int shard;
  int shards;
};

const char* SweepName(Sweep s) {
  switch (s) {
    case Sweep::WritesFail: return "WritesFail";
    case Sweep::WritesShort: return "WritesShort";
    case Sweep::OpensFail: return "OpensFail";
    case Sweep::EverythingFails: return "EverythingFails";
  }
  return "?";
}

FaultPlan PlanFor(Sweep sweep, long n) {
  FaultPlan p;
  p.n = n;
  switch (sweep) {
    case Sweep::WritesFail:
      p.kind = FaultPlan::FromKind;
      p.call = Call::WriteAt;
      break;
    case Sweep::WritesShort:
      p.kind = FaultPlan::FromKind;
      p.call = Call::WriteAt;
      p.how = Outcome::Short;
      break;
    case Sweep::OpensFail:
      p.kind = FaultPlan::FromKind;
      p.call = Call::OpenFile;
      break;
    case Sweep::EverythingFails: p.kind = FaultPlan::FromAny; break;
  }
  return p;
}

std::ostream& operator<<(std::ostream& os, const StickyParam& p) {
  return os << SweepName(p.sweep) << " shard " << p.shard << " of " << p.shards;
}

int StepIndex(const Session& clean, const std::string& name, bool last) {
  int found = -1;
  for (std::size_t i = 0; i < clean.stepNames.size(); ++i)
    if (clean.stepNames[i] == name) {
      found = static_cast<int>(i);
      if (!last) break;
    }
  return found;
}

class StickySweep : public ::testing::TestWithParam<StickyParam> {};

TEST_P(StickySweep, FaultsFromTheNthCallOn) {
  const CleanRun& c = Clean();
  ASSERT_EQ(c.s.end, Session::Normal);
  const Sweep sweep = GetParam().sweep;
  const long total = sweep == Sweep::EverythingFails ? c.s.calls
                     : sweep == Sweep::OpensFail     ? c.s.perKind[static_cast<int>(Call::OpenFile)]
                                                     : c.s.perKind[static_cast<int>(Call::WriteAt)];
  ASSERT_GT(total, 0);
  const int lastTick = StepIndex(c.s, "tick out of alarm", true);
  const int clearStep = StepIndex(c.s, "clear", false);
  const int chooseStep = StepIndex(c.s, "choose diary", false);
  ASSERT_GE(lastTick, 0);
  int normal = 0, lost = 0, diaryOnly = 0, both = 0;
  for (long n = GetParam().shard + 1; n <= total; n += GetParam().shards) {
    const FaultPlan plan = PlanFor(sweep, n);
    const int whereIndex = plan.kind == FaultPlan::FromAny
                               ? reliability::StepIndexOf(c.s, n)
                               : reliability::StepIndexOf(c.s, plan.call, n);
    const std::string where =
        whereIndex < static_cast<int>(c.s.stepNames.size())
            ? c.s.stepNames[whereIndex] + " (step " + std::to_string(whereIndex + 1) + ")"
            : "after the last step";
    SCOPED_TRACE(std::string(SweepName(sweep)) + " from call " + std::to_string(n) + " of " +
                 std::to_string(total) + " on, starting in step \"" + where + "\"");
    ScriptedSession session;
    const Session s = session.Run(plan);
    if (s.lostBox && s.diaryBoxes)
      ++both;
    else if (s.lostBox)
      ++lost;
    else if (s.diaryBoxes)
      ++diaryOnly;
    else
      ++normal;

    if (plan.kind == FaultPlan::FromAny)
      EXPECT_GE(s.calls, n) << "the fault was never reached";
    else
      EXPECT_GE(s.perKind[static_cast<int>(plan.call)], n) << "the fault was never reached";

    // Every tick asks the instrument for a block, and every exchange writes a
    // command and opens the data file: a fault in force for the whole
    // exchange before the last tick is found there and ends the session.
    // (One that begins within that exchange may spare it, and a link that
    // failed after the last tick is only met by the exit commands, which go
    // unanswered at close.)
    if (whereIndex < lastTick - 1) {
      EXPECT_TRUE(s.lostBox)
          << "the drive stopped working and the instrument was not reported lost";
    }
    // The diary's records never open a file: a vanishing drive is the
    // instrument's trouble, never a failed record; only a choice of the diary
    // made once the drive had gone can meet it.
    if (sweep == Sweep::OpensFail && s.diaryBoxes) {
      EXPECT_EQ(s.diaryBoxes, 1) << "only the choice of the diary opens it";
      EXPECT_LE(whereIndex, chooseStep) << "a diary message after the diary was open";
    }
    // Nobody was told of anything: the user's data is what it is without the
    // fault, except a clear that could not ask its question.
    if (!s.lostBox && s.diaryBoxes == 0) {
      if (whereIndex == clearStep && s.diary != c.s.diary) {
        EXPECT_EQ(s.lastRecords, 5) << "a clear that did not happen lost or added records";
      } else {
        EXPECT_EQ(s.diaryExists, c.s.diaryExists);
        EXPECT_EQ(s.diary, c.s.diary)
            << "the diary differs from the clean session's and nobody was told";
      }
    }
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "the session:\n" << s.story << "the diary:\n" << s.diary;
      break; // the first failing N is the one to look at
    }
  }
  std::printf("%s shard %d: %d normal, %d lost instrument, %d diary message, %d both\n",
              SweepName(sweep), GetParam().shard, normal, lost, diaryOnly, both);
}

std::vector<StickyParam> AllShards() {
  std::vector<StickyParam> v;
  const struct {
    Sweep sweep;
    int shards;
  } kSweeps[] = {{Sweep::WritesFail, 3},
                 {Sweep::WritesShort, 3},
                 {Sweep::OpensFail, 3},
                 {Sweep::EverythingFails, 10}};
  for (const auto& s : kSweeps)
    for (int i = 0; i < s.shards; ++i) v.push_back({s.sweep, i, s.shards});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Persisting, StickySweep, ::testing::ValuesIn(AllShards()),
                         [](const ::testing::TestParamInfo<StickyParam>& info) {
                           return std::string(SweepName(info.param.sweep)) + "_" +
                                  std::to_string(info.param.shard);
                         });

} // namespace
