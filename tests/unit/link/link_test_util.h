// Helpers shared by the link tests: temporary drive folders and block bytes.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

#include "link/poll.h"
#include "tests/unit/test_files.h"

namespace linktest {

namespace fs = std::filesystem;

using testutil::TempDir;

using testutil::ReadFile;

// What Shutdown asked of the program above the link, through its hooks.
struct ShutdownLog {
  int timerStops = 0;
  int noDeviceReports = 0;
  int closes = 0;
  // Installs the recording hooks; the others are left as they are.
  void Wire(LinkContext& ctx) {
    ctx.hooks.stopPollTimer = [this] { ++timerStops; };
    ctx.hooks.reportFailure = [this] { ++noDeviceReports; };
    ctx.hooks.closeWindow = [this] { ++closes; };
  }
};

// Replaces the file in one step, so a concurrent reader never sees it half written.
inline void WriteBytes(const fs::path& p, const std::string& bytes) {
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  fs::rename(tmp, p);
}

// text, then zero bytes up to 512 (or the given size).
inline std::string Padded(const std::string& text, std::size_t size = 512) {
  std::string b = text;
  b.resize(size, '\0');
  return b;
}

inline std::string CommandBlockBytes(const std::string& text) {
  return Padded("COMMANDLINE:" + text + "\r");
}

inline const std::string& TypicalBlockText() {
  static const std::string t =
      "A100,B200,C0.3,D1000,F1.5,G2.5,L3,M12345,O4,P1000,Q1,R2,S1,T0.0057,U0.1,V0.002,"
      "W0.00001,X0.0000001,Y3.2.7,a37,b12.5,c0.000121,d0.137,e1.2,f0.4,g14.5,k27,l1,"
      "p500,q2,s0,t12,05,33,u25,03,07,v19,11,04,x21.7,y3,Z";
  return t;
}

// Waits for a condition with a generous deadline; false when it never held.
inline bool WaitFor(const std::function<bool()>& cond, double seconds = 20.0) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

} // namespace linktest
