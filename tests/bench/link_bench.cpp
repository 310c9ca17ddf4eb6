// The parse of a full status block, and one poll exchange against files on
// disk (cache bypassed) beside a plain buffered read of the same 512 bytes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "link/status.h"
#include "link/transport.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

// Times three things on the same 512 bytes: parsing them in memory, one poll exchange, and a
// buffered read. FullBlock builds the block once and pads it with zeros. The two disk runs each
// create a BenchDrive, which writes the block to DATA.TXT in a directory named by process id and
// removes that directory on leaving scope.
const std::string& FullBlock() {
  static const std::string b = [] {
    std::string t =
        "A100,B200,C0.3,D1000,F1.5,G2.5,L3,M12345,O4,P1000,Q1,R2,S1,T0.0057,U0.1,V0.002,"
        "W0.00001,X0.0000001,Y3.2.7,a37,b12.5,c0.000121,d0.137,e1.2,f0.4,g14.5,k27,l1,"
        "p500,q2,s0,t12,05,33,u25,03,07,v19,11,04,x21.7,y3,Z";
    t.resize(512, '\0');
    return t;
  }();
  return b;
}

struct BenchDrive {
  fs::path root;
  BenchDrive() {
    // Next to the build, on a real disk rather than a memory file system.
    root = fs::current_path() / ("ddlink-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    // The temporary stream closes at the end of this statement, so the block has left its buffer
    // before a run opens the file.
    std::ofstream(root / "DATA.TXT", std::ios::binary).write(FullBlock().data(), 512);
  }
  ~BenchDrive() {
    // With an error code remove_all reports a failure instead of throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_ParseStatusBlock(benchmark::State& state) {
  const uint8_t* block = reinterpret_cast<const uint8_t*>(FullBlock().data());
  InstrumentStatus st;
  for (auto _ : state) {
    // Nothing reads st, so these two calls keep the optimizer from dropping the parse.
    benchmark::DoNotOptimize(ParseStatusBlock(block, st));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 512);
}
BENCHMARK(BM_ParseStatusBlock);

void BM_PollExchange(benchmark::State& state) {
  BenchDrive drive;
  ExchangeLink link;
  if (AllocateDataBuffer(link) != 0) {
    state.SkipWithError("no buffer");
    return;
  }
  link.dataPath = plat::VolumeFilePath(drive.root.string(), "DATA.TXT");
  link.commandPath = plat::VolumeFilePath(drive.root.string(), "ZATA.TXT");
  for (auto _ : state) {
    if (PollExchange(link) != 0) {
      state.SkipWithError("exchange failed");
      // Break, not return, so that the buffer is still released below.
      break;
    }
  }
  ReleaseDataBuffer(link);
}
// Wall time, because waiting on the disk uses no processor time.
BENCHMARK(BM_PollExchange)->UseRealTime();

void BM_BufferedRead512(benchmark::State& state) {
  BenchDrive drive;
  char buf[512];
  const std::string path = (drive.root / "DATA.TXT").string();
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f || std::fread(buf, 1, sizeof buf, f) != sizeof buf) {
      if (f) std::fclose(f);
      state.SkipWithError("read failed");
      break;
    }
    std::fclose(f);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_BufferedRead512)->UseRealTime();

} // namespace
