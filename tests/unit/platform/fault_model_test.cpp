// The fault model of the file and volume seam, the same on every platform:
// this file runs natively and, built with MinGW, under Wine against the
// Windows seam (tests/win32). A call without a length fails on an injected
// Fail and on an injected Short alike; only a read or a write comes up short.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/files.h"
#include "platform/testing.h"
#include "tests/unit/test_files.h"

namespace {

namespace fault = plat::fault;
using fault::Call;
using fault::Outcome;

class SeamFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    fault::Reset();
#ifdef _WIN32
    // The runner maps a floppy-type drive (tests/win32/run).
    const char* floppy = std::getenv("DOSEDESK_TEST_FLOPPY");
    ASSERT_NE(floppy, nullptr) << "DOSEDESK_TEST_FLOPPY names no removable drive";
    removable_ = floppy;
#else
    volumes_ = {{dir_.str(), true}};
    plat::SetVolumeOverride(&volumes_);
    removable_ = dir_.str();
#endif
  }
  void TearDown() override {
    fault::Reset();
#ifndef _WIN32
    plat::SetVolumeOverride(nullptr);
#endif
  }
  std::string Diary() const { return (dir_ / "diary.htm").string(); }

  testutil::TempDir dir_{"fault-model"};
  std::vector<plat::FakeVolume> volumes_;
  std::string removable_;
};

class FaultModel : public SeamFaults, public ::testing::WithParamInterface<Outcome> {};

TEST_P(FaultModel, CallsWithoutALengthFail) {
  const Outcome how = GetParam();
  // Every call passes without a fault, so a failure below is the injection's.
  ASSERT_FALSE(plat::ListCandidateVolumes().empty());
  ASSERT_TRUE(plat::IsRemovableVolume(removable_));
  plat::FileHandle h = plat::OpenFile(Diary(), plat::OpenKind::DiaryReadWrite);
  ASSERT_NE(h, plat::kNoFile);
  ASSERT_EQ(plat::WriteAt(h, 0, "0123456789", 10), 10);

  struct Case {
    const char* name;
    Call call;
    bool (*failed)(plat::FileHandle h, const std::string& removable);
  } cases[] = {
      {"volume scan", Call::ListVolumes,
       [](plat::FileHandle, const std::string&) { return plat::ListCandidateVolumes().empty(); }},
      {"removable", Call::IsRemovable,
       [](plat::FileHandle, const std::string& r) { return !plat::IsRemovableVolume(r); }},
      {"size", Call::FileSize,
       [](plat::FileHandle h, const std::string&) { return plat::FileSize(h) == -1; }},
      {"cut-back", Call::Truncate,
       [](plat::FileHandle h, const std::string&) { return !plat::Truncate(h, 4); }},
      {"flush", Call::FlushFile,
       [](plat::FileHandle h, const std::string&) { return !plat::FlushFile(h); }},
      {"pages", Call::AllocPages,
       [](plat::FileHandle, const std::string&) {
         void* p = plat::AllocPages(512);
         if (p) plat::FreePages(p, 512);
         return p == nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fault::FailNth(c.call, 1, how);
    EXPECT_TRUE(c.failed(h, removable_));
    EXPECT_FALSE(c.failed(h, removable_)) << "a single fault holds for one call only";
  }
  EXPECT_EQ(plat::FileSize(h), 4) << "the cut-back after the failed one took";

  fault::FailNth(Call::CloseFile, 1, how);
  EXPECT_FALSE(plat::CloseFile(h));
  // The handle was released all the same: a diary open again is the only
  // writer (on Windows a leaked handle would refuse it).
  h = plat::OpenFile(Diary(), plat::OpenKind::DiaryReadWrite);
  ASSERT_NE(h, plat::kNoFile);
  EXPECT_TRUE(plat::CloseFile(h));
}

TEST_P(FaultModel, AnOpenFailsWithAnErrorAndMakesNoFile) {
  for (plat::OpenKind kind : {plat::OpenKind::DiaryReadWrite, plat::OpenKind::ExchangeWrite}) {
    const std::string path =
        (dir_ / (kind == plat::OpenKind::DiaryReadWrite ? "d.htm" : "ZATA.TXT")).string();
    fault::FailNth(Call::OpenFile, 1, GetParam());
    int err = 0;
    EXPECT_EQ(plat::OpenFile(path, kind, &err), plat::kNoFile);
    EXPECT_NE(err, 0);
    EXPECT_FALSE(std::filesystem::exists(path)) << "an injected failure reaches no file";
    plat::FileHandle h = plat::OpenFile(path, kind, &err);
    EXPECT_NE(h, plat::kNoFile);
    EXPECT_EQ(err, 0);
    plat::CloseFile(h);
  }
}

TEST_F(SeamFaults, OnlyTransfersComeUpShort) {
  plat::FileHandle h = plat::OpenFile(Diary(), plat::OpenKind::DiaryReadWrite);
  ASSERT_NE(h, plat::kNoFile);
  fault::FailNth(Call::WriteAt, 1, Outcome::Short);
  EXPECT_EQ(plat::WriteAt(h, 0, "0123456789", 10), 5);
  char buf[10] = {};
  fault::FailNth(Call::ReadAt, 1, Outcome::Short);
  EXPECT_EQ(plat::ReadAt(h, 1, buf, 4), 2);
  EXPECT_EQ(std::string(buf, 3), std::string("12") + '\0');
  fault::FailNth(Call::WriteAt, 1, Outcome::Fail);
  EXPECT_EQ(plat::WriteAt(h, 0, "x", 1), -1);
  fault::FailNth(Call::ReadAt, 1, Outcome::Fail);
  EXPECT_EQ(plat::ReadAt(h, 0, buf, 10), -1);
  EXPECT_EQ(plat::FileSize(h), 5);
  EXPECT_TRUE(plat::CloseFile(h));
}

INSTANTIATE_TEST_SUITE_P(Outcomes, FaultModel, ::testing::Values(Outcome::Fail, Outcome::Short),
                         [](const auto& info) {
                           return info.param == Outcome::Fail ? "Fail" : "Short";
                         });

} // namespace
