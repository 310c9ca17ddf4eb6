// An append costs the same on a small and on a very large diary: one
// positioned write, no read. Compare the two figures of one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "diary/format.h"
#include "platform/files.h"
#include "tests/bench/bench_diary.h"

namespace {

void Append(benchmark::State& state, const char* name, long long bytes) {
  const std::string path = bench::MakeDiary(name, bytes, false);
  plat::FileHandle f =
      path.empty() ? plat::kNoFile : plat::OpenFile(path, plat::OpenKind::DiaryReadWrite);
  if (f == plat::kNoFile) {
    state.SkipWithError("cannot make the diary");
    return;
  }
  const long long size = plat::FileSize(f);
  const InstrumentStatus st = bench::Reading();
  int32_t count = 0;
  long n = 0;
  for (auto _ : state) {
    AppendResult r = AppendRecord(f, count, st, 0);
    if (!r.written) {
      state.SkipWithError("append failed");
      break;
    }
    count = r.count;
    if (++n % 1024 == 0) { // keep the file near its size
      state.PauseTiming();
      plat::Truncate(f, size - kClosingTagsLen);
      plat::WriteAt(f, size - kClosingTagsLen, kClosingTags, kClosingTagsLen);
      state.ResumeTiming();
    }
  }
  state.counters["fileBytes"] = static_cast<double>(size);
  plat::CloseFile(f);
  std::remove(path.c_str());
}

void BM_AppendRecord_1KB(benchmark::State& state) { Append(state, "dd-bench-1k", 1024); }
void BM_AppendRecord_100MB(benchmark::State& state) { Append(state, "dd-bench-100m", 100LL << 20); }
BENCHMARK(BM_AppendRecord_1KB);
BENCHMARK(BM_AppendRecord_100MB);

} // namespace
