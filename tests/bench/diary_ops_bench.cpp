// Choosing a diary reads it in blocks of one size, so its memory does not grow
// with the file; a record costs the same on a small and a very large diary.
// Compare the figures of one run:
//   BM_ChooseDiary/1MB vs /100MB    time grows with the file, the peak memory does not
//   BM_ChooseDiary_Sparse4500MB     beyond 4 GB (a sparse file: reading its hole costs no disk)
//   BM_RecordNow/1KB  vs /100MB     the same time on both
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "diary/format.h"
#include "ui/diary_group.h"
#include "tests/bench/bench_diary.h"
#include "platform/fault.h"
#include "platform/testing.h"
#include "tests/fake/fake_window.h"
#include "ui/app.h"

namespace {

long MaxRssKb() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

std::unique_ptr<AppContext> BenchContext() {
  auto ctx = std::make_unique<AppContext>();
  ctx->deviceTitle = bench::kTitle;
  ctx->link.status.Update([](InstrumentStatus& s) { s = bench::Reading(); });
  return ctx;
}

void Choose(AppContext& ctx, const std::string& path) {
  fake::W().fileDialogAnswers.push_back(path);
  ChooseDiary(ctx);
}

void ChooseBench(benchmark::State& state, const char* name, long long bytes, bool sparse = false) {
  fake::Reset();
  plat::fault::Reset();
  plat::SetClockOverride(&bench::kClock);
  const std::string path =
      sparse ? bench::MakeSparseDiary(name, bytes) : bench::MakeDiary(name, bytes, true);
  if (path.empty()) {
    state.SkipWithError("cannot make the diary");
    return;
  }
  auto ctx = BenchContext();
  const long rssBefore = MaxRssKb();
  const long allocsBefore = plat::fault::Calls(plat::fault::Call::AllocPages);
  const long readsBefore = plat::fault::Calls(plat::fault::Call::ReadAt);
  long long n = 0;
  for (auto _ : state) {
    Choose(*ctx, path);
    if (!ctx->diary.diaryReady) {
      state.SkipWithError("the diary was refused");
      break;
    }
    ++n;
  }
  const long rssAfter = MaxRssKb();
  long long size = 0;
  {
    std::lock_guard<std::mutex> g(ctx->diary.lock);
    size = plat::FileSize(ctx->diary.diaryFile);
    state.counters["records"] = ctx->diary.recordCount;
  }
  CloseDiary(*ctx);
  state.counters["fileMB"] = static_cast<double>(size) / (1 << 20);
  // ru_maxrss is the process's high-water mark: its rise over the run is the
  // peak the choice added (0 when an earlier run already went that high).
  state.counters["peakRssRiseMB"] = static_cast<double>(rssAfter - rssBefore) / 1024;
  state.counters["peakRssMB"] = static_cast<double>(rssAfter) / 1024;
  if (n > 0) {
    state.counters["buffersPerChoose"] =
        static_cast<double>(plat::fault::Calls(plat::fault::Call::AllocPages) - allocsBefore) /
        static_cast<double>(n);
    state.counters["readCallsPerChoose"] =
        static_cast<double>(plat::fault::Calls(plat::fault::Call::ReadAt) - readsBefore) /
        static_cast<double>(n);
  }
  state.SetBytesProcessed(n * size);
  std::remove(path.c_str());
  plat::SetClockOverride(nullptr);
}

void RecordBench(benchmark::State& state, const char* name, long long bytes) {
  fake::Reset();
  plat::fault::Reset();
  plat::SetClockOverride(&bench::kClock);
  const std::string path = bench::MakeDiary(name, bytes, true);
  auto ctx = BenchContext();
  Choose(*ctx, path);
  if (!ctx->diary.diaryReady) {
    state.SkipWithError("the diary was refused");
    return;
  }
  const plat::FileHandle f = ctx->diary.diaryFile;
  const long long size = plat::FileSize(f);
  long n = 0;
  for (auto _ : state) {
    RecordNow(*ctx);
    if (++n % 1024 == 0) { // keep the file at its size: put the original end back
      state.PauseTiming();
      plat::Truncate(f, size - kClosingTagsLen);
      plat::WriteAt(f, size - kClosingTagsLen, kClosingTags, kClosingTagsLen);
      ctx->diary.recordCount = 0;
      ctx->diary.tail.size = size;
      state.ResumeTiming();
    }
  }
  state.counters["fileMB"] = static_cast<double>(size) / (1 << 20);
  CloseDiary(*ctx);
  std::remove(path.c_str());
  plat::SetClockOverride(nullptr);
}

// The large choice runs first, so that the peak it adds is measured before
// any other run of this program has raised the high-water mark.
void BM_ChooseDiary_100MB(benchmark::State& s) {
  ChooseBench(s, "dd-ops-choose-100m", 100LL << 20);
}
void BM_ChooseDiary_1MB(benchmark::State& s) { ChooseBench(s, "dd-ops-choose-1m", 1LL << 20); }
void BM_ChooseDiary_Sparse4500MB(benchmark::State& s) {
  ChooseBench(s, "dd-ops-choose-4500m", 4500LL << 20, true);
}
void BM_RecordNow_1KB(benchmark::State& s) { RecordBench(s, "dd-ops-record-1k", 1024); }
void BM_RecordNow_100MB(benchmark::State& s) { RecordBench(s, "dd-ops-record-100m", 100LL << 20); }
BENCHMARK(BM_ChooseDiary_100MB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ChooseDiary_1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChooseDiary_Sparse4500MB)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RecordNow_1KB);
BENCHMARK(BM_RecordNow_100MB);

} // namespace
