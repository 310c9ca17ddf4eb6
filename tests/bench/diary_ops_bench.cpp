// Choosing a large diary reads it into memory once; a record costs the same on
// a small and a very large diary. Compare the figures of one run:
//   BM_ChooseDiary/1MB vs /100MB   time grows with the file, one buffer of its size
//   BM_RecordNow/1KB  vs /100MB    the same time on both
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "diary/format.h"
#include "diary/ops.h"
#include "platform/fault.h"
#include "tests/fake/fake_window.h"
#include "ui/app.h"

namespace {

const char* kBenchTitle = "VTR-61ZE1 , number 1187 , produced 14/05/19 , firmware 3.2";
const plat::LocalTime kClock{2024, 2, 3, 10, 15, 0};

InstrumentStatus BenchReading() {
  InstrumentStatus st;
  st.language = 1;
  st.mode = kGamma;
  st.dose = 12.3;
  st.measureTime = 754;
  st.doseRate = 0.14;
  st.statError = 12.2;
  return st;
}

// A diary of close to `bytes` with its title row, written in 1 MB pieces so
// that making it does not raise the peak memory measured later.
std::string MakeBenchDiary(const std::string& name, long long bytes) {
  const std::string path = "/tmp/" + name + "-" + std::to_string(getpid()) + ".html";
  std::remove(path.c_str());
  plat::FileHandle f = plat::OpenFile(path, plat::OpenKind::DiaryReadWrite);
  if (f == plat::kNoFile) return {};
  const std::string head = DiaryHeader(1) + DiaryHeaderRow(1) + TitleRowWithClosing(kBenchTitle);
  const std::string headNoClose = head.substr(0, head.size() - kClosingTagsLen);
  std::string row = RecordRow(1, BenchReading(), 0, kClock);
  std::string chunk;
  while (chunk.size() < (1u << 20)) chunk += row;
  long long at = plat::WriteAt(f, 0, headNoClose.data(), headNoClose.size());
  const auto fits = [&](const std::string& s) {
    return at + static_cast<long long>(s.size()) + kClosingTagsLen <= bytes;
  };
  for (; fits(chunk); at += static_cast<long long>(chunk.size())) plat::WriteAt(f, at, chunk.data(), chunk.size());
  for (; fits(row); at += static_cast<long long>(row.size())) plat::WriteAt(f, at, row.data(), row.size());
  plat::WriteAt(f, at, kClosingTags, kClosingTagsLen);
  plat::CloseFile(f);
  return path;
}

long MaxRssKb() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

std::unique_ptr<AppContext> BenchContext() {
  auto ctx = std::make_unique<AppContext>();
  ctx->deviceTitle = kBenchTitle;
  ctx->link.status.Update([](InstrumentStatus& s) { s = BenchReading(); });
  return ctx;
}

void Choose(AppContext& ctx, const std::string& path) {
  fake::W().fileDialogAnswers.push_back(path);
  ChooseDiary(ctx);
}

void ChooseBench(benchmark::State& state, const char* name, long long bytes) {
  fake::Reset();
  plat::fault::Reset();
  plat::SetClockOverride(&kClock);
  const std::string path = MakeBenchDiary(name, bytes);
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
  if (n > 0) {
    state.counters["buffersPerChoose"] =
        static_cast<double>(plat::fault::Calls(plat::fault::Call::AllocPages) - allocsBefore) / static_cast<double>(n);
    state.counters["readCallsPerChoose"] =
        static_cast<double>(plat::fault::Calls(plat::fault::Call::ReadAt) - readsBefore) / static_cast<double>(n);
  }
  state.SetBytesProcessed(n * size);
  std::remove(path.c_str());
  plat::SetClockOverride(nullptr);
}

void RecordBench(benchmark::State& state, const char* name, long long bytes) {
  fake::Reset();
  plat::fault::Reset();
  plat::SetClockOverride(&kClock);
  const std::string path = MakeBenchDiary(name, bytes);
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
void BM_ChooseDiary_100MB(benchmark::State& s) { ChooseBench(s, "dd-ops-choose-100m", 100LL << 20); }
void BM_ChooseDiary_1MB(benchmark::State& s) { ChooseBench(s, "dd-ops-choose-1m", 1LL << 20); }
void BM_RecordNow_1KB(benchmark::State& s) { RecordBench(s, "dd-ops-record-1k", 1024); }
void BM_RecordNow_100MB(benchmark::State& s) { RecordBench(s, "dd-ops-record-100m", 100LL << 20); }
BENCHMARK(BM_ChooseDiary_100MB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ChooseDiary_1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordNow_1KB);
BENCHMARK(BM_RecordNow_100MB);

} // namespace
