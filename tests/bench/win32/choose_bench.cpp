// The choice of a diary beyond 4 GB on the Windows build (run under Wine by
// tests/bench/wine/choose_large): a sparse 4.5 GB diary is chosen through the
// real Windows file seam, beside a plain read of the same file in the same
// blocks, with the process's peak working set before and after.
//
//   choose_bench.exe [SIZE_MB]      (default 4500)
#include <windows.h>
#include <psapi.h>
#include <winioctl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "diary/format.h"
#include "diary/scan.h"
#include "diary/store.h"
#include "link/mode.h"
#include "platform/files.h"

namespace {

const char* kTitle = "VTR-61ZE1 , number 1187 , produced 14/05/19 , firmware 3.2";

double PeakMb() {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) return -1;
  return static_cast<double>(pmc.PeakWorkingSetSize) / (1 << 20);
}

// The header, a title row and 1 MB of rows, then a hole up to the closing
// tags at the end: a diary to the choice, which takes no room on disk.
bool MakeSparseDiary(const std::string& path, long long bytes) {
  DeleteFileA(path.c_str());
  const plat::FileHandle f = plat::OpenFile(path, plat::OpenKind::DiaryReadWrite);
  if (f == plat::kNoFile) return false;
  DWORD ret = 0;
  DeviceIoControl(reinterpret_cast<HANDLE>(f), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ret,
                  nullptr);
  InstrumentStatus st;
  st.language = 1;
  st.mode = ModeCode(Mode::Gamma);
  st.doseRate = 0.14;
  const plat::LocalTime t{2024, 2, 3, 10, 15, 0};
  std::string head = DiaryHeader(1) + DiaryHeaderRow(1) + TitleRowWithClosing(kTitle);
  head.resize(head.size() - kClosingTagsLen);
  const std::string row = RecordRow(1, st, 0, t);
  while (head.size() < (1u << 20)) head += row;
  bool ok = plat::WriteAt(f, 0, head.data(), head.size()) == static_cast<long long>(head.size());
  ok = ok &&
       plat::WriteAt(f, bytes - kClosingTagsLen, kClosingTags, kClosingTagsLen) == kClosingTagsLen;
  plat::CloseFile(f);
  return ok;
}

double Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

} // namespace

int main(int argc, char** argv) {
  const long long mb = argc > 1 ? std::atoll(argv[1]) : 4500;
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  const std::string path = std::string(dir) + "dd-choose-bench.html";
  if (!MakeSparseDiary(path, mb << 20)) {
    std::fprintf(stderr, "cannot make the %lld MB diary at %s\n", mb, path.c_str());
    return 1;
  }
  const double peakBefore = PeakMb();

  // A plain read of the whole file in the scan's blocks: the floor for any
  // choice that looks at every byte.
  auto t0 = std::chrono::steady_clock::now();
  const plat::FileHandle f = plat::OpenFile(path, plat::OpenKind::DiaryRead);
  std::vector<char> block(kScanBlock);
  long long at = 0;
  for (long long n; (n = plat::ReadAt(f, at, block.data(), block.size())) > 0;) at += n;
  plat::CloseFile(f);
  const double readSeconds = Seconds(t0);

  DiaryState d;
  int32_t count = 0;
  t0 = std::chrono::steady_clock::now();
  const DiaryChoice choice = OpenDiary(d, path, 1, kTitle, &count);
  const double chooseSeconds = Seconds(t0);
  CloseDiaryFile(d);
  const double peakAfter = PeakMb();
  DeleteFileA(path.c_str());

  std::printf("sparse diary of %lld MB (%lld bytes read by the plain pass)\n", mb, at);
  std::printf("  plain read     %8.2f s\n", readSeconds);
  std::printf("  choice         %8.2f s  (%s, %d records)\n", chooseSeconds,
              choice == DiaryChoice::Ok ? "taken" : "REFUSED", static_cast<int>(count));
  std::printf("  peak working set %.1f MB before, %.1f MB after\n", peakBefore, peakAfter);
  return choice == DiaryChoice::Ok ? 0 : 1;
}
