// An append costs the same on a small and on a very large diary: one
// positioned write, no read. Compare the two figures of one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "diary/format.h"
#include "platform/files.h"

namespace {

InstrumentStatus Reading() {
  InstrumentStatus st;
  st.language = 1;
  st.mode = kGamma;
  st.dose = 12.3;
  st.measureTime = 754;
  st.doseRate = 0.14;
  st.statError = 12.2;
  return st;
}

// A diary of close to `bytes`, made of real rows and the closing tags.
std::string MakeDiary(const char* name, long long bytes) {
  std::string path = std::string("/tmp/") + name + "-" + std::to_string(getpid()) + ".html";
  std::remove(path.c_str());
  plat::FileHandle f = plat::OpenFile(path, plat::OpenKind::DiaryReadWrite);
  if (f == plat::kNoFile) return {};
  const std::string head = DiaryHeader(1) + DiaryHeaderRow(1);
  const std::string row = RecordRow(1, Reading(), 0, plat::LocalTime{2024, 2, 3, 10, 15, 0});
  std::string chunk;
  while (chunk.size() < (1u << 20)) chunk += row;
  long long at = plat::WriteAt(f, 0, head.data(), head.size());
  const auto fits = [&](const std::string& s) {
    return at + static_cast<long long>(s.size()) + kClosingTagsLen <= bytes;
  };
  for (; fits(chunk); at += static_cast<long long>(chunk.size())) plat::WriteAt(f, at, chunk.data(), chunk.size());
  for (; fits(row); at += static_cast<long long>(row.size())) plat::WriteAt(f, at, row.data(), row.size());
  plat::WriteAt(f, at, kClosingTags, kClosingTagsLen);
  plat::CloseFile(f);
  return path;
}

void Append(benchmark::State& state, const char* name, long long bytes) {
  const std::string path = MakeDiary(name, bytes);
  plat::FileHandle f = path.empty() ? plat::kNoFile : plat::OpenFile(path, plat::OpenKind::DiaryReadWrite);
  if (f == plat::kNoFile) {
    state.SkipWithError("cannot make the diary");
    return;
  }
  const long long size = plat::FileSize(f);
  const InstrumentStatus st = Reading();
  int32_t count = 0;
  long n = 0;
  for (auto _ : state) {
    AppendResult r = AppendRecord(f, count, st, 0);
    if (!r.written) {
      state.SkipWithError("append failed");
      break;
    }
    count = r.count;
    if (++n % 1024 == 0) {  // keep the file near its size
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
