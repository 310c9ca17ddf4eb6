// The simulator proper: time, scenario rules, the two exchange files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "tools/devsim/devsim.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace devsim {
namespace {

double Round6(double v) {
  if (!std::isfinite(v) || v == 0) return v;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return std::strtod(buf, nullptr);
}

// Whole-text integer with optional sign; false when anything else is there.
bool ParseInt(const std::string& s, long long* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  *v = std::strtoll(s.c_str(), &end, 10);
  return *end == '\0' && end != s.c_str();
}

bool ParseReal(const std::string& s, double* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  *v = std::strtod(s.c_str(), &end);
  return *end == '\0' && end != s.c_str();
}

bool ParseTriple(std::string s, long long v[3]) {
  if (!s.empty() && s.back() == '\r') s.pop_back();
  size_t c1 = s.find(','), c2 = c1 == std::string::npos ? c1 : s.find(',', c1 + 1);
  if (c2 == std::string::npos) return false;
  return ParseInt(s.substr(0, c1), &v[0]) && ParseInt(s.substr(c1 + 1, c2 - c1 - 1), &v[1]) &&
         ParseInt(s.substr(c2 + 1), &v[2]);
}

bool ReadPrefix(const fs::path& p, size_t n, std::string* out) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return false;
  out->assign(n, '\0');
  f.read(&(*out)[0], static_cast<std::streamsize>(n));
  out->resize(static_cast<size_t>(f.gcount()));
  return true;
}

// One write call at offset 0 of an existing file; the unbuffered stream
// hands the whole block to the system at once.
bool WriteInPlace(const fs::path& p, const std::string& bytes) {
  std::fstream f;
  f.rdbuf()->pubsetbuf(nullptr, 0);
  f.open(p, std::ios::in | std::ios::out | std::ios::binary);
  if (!f) return false;
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  f.flush();
  return f.good();
}

bool AllZero(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == '\0'; });
}

// Size and modification time without opening the file. The Windows C
// runtime's stat keeps whole seconds only, too coarse to tell two polls
// apart, so there the attributes call gives the 100 ns time.
bool StatFile(const fs::path& p, std::uintmax_t* size, long long* mtime) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &d)) return false;
  *size = (static_cast<std::uintmax_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  *mtime = static_cast<long long>(
      (static_cast<unsigned long long>(d.ftLastWriteTime.dwHighDateTime) << 32) |
      d.ftLastWriteTime.dwLowDateTime);
  return true;
#else
  std::error_code ec;
  *size = fs::file_size(p, ec);
  if (ec) return false;
  auto t = fs::last_write_time(p, ec);
  if (ec) return false;
  *mtime = static_cast<long long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
  return true;
#endif
}

// The text of a command block (after the prefix, up to the final CR); false
// when the block is no command block.
bool CommandText(const std::string& content, std::string* text) {
  size_t prefixLen = std::char_traits<char>::length(kCommandPrefix);
  if (content.compare(0, prefixLen, kCommandPrefix) != 0) return false;
  size_t end = content.find('\0', prefixLen);
  *text = content.substr(prefixLen, end == std::string::npos ? std::string::npos : end - prefixLen);
  if (text->empty() || text->back() != '\r') return false;
  text->pop_back();
  return true;
}

std::string UpToLastNonZero(const std::string& s) {
  return s.substr(0, s.find_last_not_of('\0') + 1);
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace

Simulator::Simulator(fs::path root, Options options)
    : root_(std::move(root)), opt_(std::move(options)), rng_(opt_.seed) {}

Simulator::~Simulator() { Stop(); }

bool Simulator::LoadScenario(const std::string& text, std::string* error) {
  Scenario s;
  if (!ParseScenario(text, &s, error)) return false;
  SetScenario(std::move(s));
  return true;
}

void Simulator::SetScenario(Scenario s) {
  std::lock_guard<std::mutex> g(m_);
  scenario_ = std::move(s);
}

bool Simulator::Open(std::string* error) {
  std::lock_guard<std::mutex> g(m_);
  if (opened_) return true;
  std::error_code ec;
  fs::create_directories(root_, ec);
  if (!fs::is_directory(root_, ec)) {
    if (error) *error = "cannot use folder " + root_.string();
    return false;
  }
  if (opt_.logPath == "-") {
    logFile_ = stdout;
  } else if (!opt_.logPath.empty()) {
    logFile_ = std::fopen(opt_.logPath.c_str(), "a");
    if (!logFile_) {
      if (error) *error = "cannot open log file " + opt_.logPath;
      return false;
    }
  }
  // The instrument's clock starts at the PC's local time.
  std::time_t now = std::time(nullptr);
  if (const std::tm* tm = std::localtime(&now)) {
    st_.SetNum('t', tm->tm_hour, 0);
    st_.SetNum('t', tm->tm_min, 1);
    st_.SetNum('t', tm->tm_sec, 2);
    st_.SetNum('u', (tm->tm_year + 1900) % 100, 0);
    st_.SetNum('u', tm->tm_mon + 1, 1);
    st_.SetNum('u', tm->tm_mday, 2);
  }
  ruleState_.clear();
  for (const Rule& r : scenario_.rules) ruleState_.push_back({r.at, false});
  simTime_ = 0;
  t0_ = std::chrono::steady_clock::now();
  opened_ = running_ = true;
  LogLocked(0, "START", root_.string());
  AdvanceLocked(0);
  for (const auto& kv : opt_.sets) {
    std::string err;
    if (!st_.Set(kv.first, kv.second, &err)) {
      LogLocked(0, "EVENT", "--set " + kv.first + ": " + err);
      continue;
    }
    ApplyLocked(FindTag(kv.first)->tag);
  }
  // A command file left from an earlier run is not a new command.
  fs::path z = root_ / kCommandFile;
  if (StatFile(z, &zSize_, &zTime_)) haveZata_ = ReadPrefix(z, kBlockSize, &zContent_);
  if (opt_.captureWrites) {
    std::string why;
    bool on = capture_.Start(
        z,
        [this](const std::string& block) {
          std::lock_guard<std::mutex> c(capturedMutex_);
          captured_.emplace_back(Elapsed(), block);
          capturedReady_ = true;
          cv_.notify_all();
        },
        &why);
    LogLocked(0, "EVENT",
              on ? "commands: every block written is seen"
                 : "commands: ZATA.TXT looked at every tick (" + why + ")");
  }
  WriteDataLocked();
  return true;
}

bool Simulator::Start(std::string* error) {
  if (!Open(error)) return false;
  std::lock_guard<std::mutex> g(m_);
  if (thread_.joinable()) return true;
  stop_ = false;
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void Simulator::Loop() {
  int tickMs = std::max(1, static_cast<int>(opt_.tickSeconds * 1000 + 0.5));
  std::unique_lock<std::mutex> lk(m_);
  while (!stop_ && running_) {
    TickLocked(Elapsed());
    cv_.wait_for(lk, std::chrono::milliseconds(tickMs), [this] { return stop_ || capturedReady_; });
  }
}

void Simulator::Stop() {
  {
    std::lock_guard<std::mutex> g(m_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  capture_.Stop();
  std::lock_guard<std::mutex> g(m_);
  if (opened_ && running_) TakeCapturedLocked(); // the last blocks before the end
  if (opened_) {
    LogLocked(simTime_, "STOP", "");
    opened_ = running_ = false;
  }
  if (logFile_ && logFile_ != stdout) std::fclose(logFile_);
  logFile_ = nullptr;
}

bool Simulator::Running() const {
  std::lock_guard<std::mutex> g(m_);
  return running_ && !stop_;
}

double Simulator::Elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
}

void Simulator::Pump(double now) {
  std::lock_guard<std::mutex> g(m_);
  if (!opened_ || thread_.joinable()) return;
  TickLocked(now);
}

bool Simulator::Set(const std::string& tag, const std::string& value, std::string* err) {
  std::lock_guard<std::mutex> g(m_);
  if (!st_.Set(tag, value, err)) return false;
  ApplyLocked(FindTag(tag)->tag);
  if (opened_ && slowDelay_ == 0) WriteDataLocked();
  return true;
}

std::string Simulator::Get(const std::string& tag) const {
  std::lock_guard<std::mutex> g(m_);
  return st_.Get(tag);
}

State Simulator::Snapshot() const {
  std::lock_guard<std::mutex> g(m_);
  return st_;
}

void Simulator::Refresh() {
  std::lock_guard<std::mutex> g(m_);
  if (opened_) WriteDataLocked();
}

std::vector<std::string> Simulator::CommandLog() const {
  std::lock_guard<std::mutex> g(m_);
  return commands_;
}

std::vector<LogEntry> Simulator::Log() const {
  std::lock_guard<std::mutex> g(m_);
  return log_;
}

bool Simulator::WaitForCommands(size_t n, double timeoutSeconds) const {
  std::unique_lock<std::mutex> lk(m_);
  return cv_.wait_for(lk, std::chrono::duration<double>(timeoutSeconds),
                      [&] { return commands_.size() >= n; });
}

void Simulator::LogLocked(double t, const char* kind, const std::string& text) {
  log_.push_back({t, kind, text});
  // Days of polling must not grow without bound; tests look at the recent end.
  if (log_.size() > 200000) log_.erase(log_.begin(), log_.begin() + 100000);
  if (!logFile_) return;
  std::string line = Escape(text);
  std::fprintf(logFile_, "%.3f %s%s%s\n", t, kind, line.empty() ? "" : " ", line.c_str());
  std::fflush(logFile_);
}

void Simulator::ApplyLocked(char tag) {
  ramps_.erase(tag);
  if (tag == 't') st_.clockFraction = 0;
}

void Simulator::TickLocked(double now) {
  AdvanceLocked(now);
  if (!running_) return;
  WatchCommandsLocked(now);
  bool answer = false;
  for (auto it = pendingAnswers_.begin(); it != pendingAnswers_.end();) {
    if (*it <= now) {
      answer = true;
      it = pendingAnswers_.erase(it);
    } else {
      ++it;
    }
  }
  bool periodic =
      slowDelay_ == 0 && opt_.refreshSeconds > 0 && now - lastRefresh_ >= opt_.refreshSeconds;
  if (answer || periodic || dirty_) WriteDataLocked();
}

void Simulator::AdvanceLocked(double to) {
  auto dynamics = [this](double t) {
    for (auto it = ramps_.begin(); it != ramps_.end();) {
      const RampState& r = it->second;
      double frac = r.duration > 0 ? (t - r.start) / r.duration : 1.0;
      frac = std::min(1.0, std::max(0.0, frac));
      st_.SetNum(it->first, Round6(r.from + (r.to - r.from) * frac));
      it = frac >= 1.0 ? ramps_.erase(it) : std::next(it);
    }
    if (t > simTime_) st_.Advance(t - simTime_);
    simTime_ = std::max(simTime_, t);
  };
  while (running_) {
    int best = -1;
    for (size_t i = 0; i < ruleState_.size(); ++i) {
      const RuleState& rs = ruleState_[i];
      if (!rs.done && rs.next <= to && (best < 0 || rs.next < ruleState_[best].next))
        best = static_cast<int>(i);
    }
    if (best < 0) break;
    RuleState& rs = ruleState_[best];
    const Rule& rule = scenario_.rules[best];
    double at = rs.next;
    dynamics(at);
    if (rule.every > 0) {
      rs.next += rule.every;
      if (rule.until >= 0 && rs.next > rule.until + 1e-9) rs.done = true;
    } else {
      rs.done = true;
    }
    FireLocked(rule.action, at);
  }
  dynamics(to);
}

void Simulator::FireLocked(const Action& a, double now) {
  auto uniform = [this](double lo, double hi) {
    return std::uniform_real_distribution<double>(std::min(lo, hi), std::max(lo, hi))(rng_);
  };
  char tag = a.tag.size() == 1 ? a.tag[0] : 0;
  bool fault = true; // faults are written at once and logged
  switch (a.type) {
    case Action::Set:
    case Action::Raw:
      for (const auto& kv : a.assigns) {
        std::string err;
        bool ok = a.type == Action::Set ? st_.Set(kv.first, kv.second, &err)
                                        : st_.SetRaw(kv.first, kv.second, &err);
        if (ok) ApplyLocked(FindTag(kv.first)->tag);
      }
      fault = a.type == Action::Raw;
      break;
    case Action::Ramp:
    case Action::Drift: {
      double from = a.type == Action::Ramp ? a.a : st_.Num(tag);
      double target = a.type == Action::Ramp ? a.b : Round6(uniform(a.a, a.b));
      ramps_[tag] = {from, target, now, a.c};
      fault = false;
      break;
    }
    case Action::Walk:
      if (!ramps_.count(tag)) {
        double v = st_.Num(tag) + uniform(-a.a, a.a);
        st_.SetNum(tag, Round6(std::min(a.c, std::max(a.b, v))));
      }
      fault = false;
      break;
    case Action::Add:
      ramps_.erase(tag);
      st_.SetNum(tag, st_.Num(tag) + a.a);
      fault = false;
      break;
    case Action::Slow: slowDelay_ = a.a; break;
    case Action::NoZ: noZ_ = a.on; break;
    case Action::Size: size_ = static_cast<int>(a.a); break;
    case Action::Random: random_ = a.on; break;
    case Action::Freeze: freeze_ = a.on; break;
    case Action::PExtra: st_.pExtra = a.on; break;
    case Action::Block:
      blockOverride_ = a.on;
      blockText_ = a.text;
      break;
    case Action::Unplug: {
      unplugged_ = true;
      pendingAnswers_.clear();
      std::error_code ec;
      // A reader may hold the file for a moment (Windows refuses then).
      for (int i = 0; i < 50 && fs::exists(root_ / kDataFile, ec); ++i) {
        if (fs::remove(root_ / kDataFile, ec)) break;
        SleepMs(2);
      }
      if (a.on) {
        for (int i = 0; i < 50 && fs::exists(root_ / kCommandFile, ec); ++i) {
          if (fs::remove(root_ / kCommandFile, ec)) break;
          SleepMs(2);
        }
        haveZata_ = false;
        zContent_.clear();
      }
      fs::remove(root_ / "DATA.TXT.tmp", ec);
      break;
    }
    case Action::Plug: unplugged_ = false; break;
    case Action::Auto:
      if (a.tag == "a")
        st_.autoMeasureTime = a.on;
      else if (a.tag == "b")
        st_.autoDose = a.on;
      else if (a.tag == "clock")
        st_.autoClock = a.on;
      else if (a.tag == "x")
        st_.autoCountRate = a.on;
      else if (a.tag == "g")
        st_.autoStatError = a.on;
      fault = false;
      break;
    case Action::Log: LogLocked(now, "EVENT", a.text); return;
    case Action::Exit:
      LogLocked(now, "EVENT", a.source);
      running_ = false;
      return;
  }
  if (!fault) return;
  LogLocked(now, "EVENT", a.source);
  if (a.type != Action::Unplug && a.type != Action::Slow) WriteDataLocked();
}

void Simulator::TakeCapturedLocked() {
  std::vector<std::pair<double, std::string>> blocks;
  {
    std::lock_guard<std::mutex> c(capturedMutex_);
    blocks.swap(captured_);
    capturedReady_ = false;
  }
  // Each block is whole (read after its writer closed it): no second look.
  for (const auto& tb : blocks) {
    std::string text;
    if (CommandText(tb.second, &text))
      HandleCommandLocked(text, tb.first);
    else if (!AllZero(tb.second))
      LogLocked(tb.first, "BAD", UpToLastNonZero(tb.second));
  }
}

void Simulator::WatchCommandsLocked(double now) {
  if (capture_.Active()) {
    // --clear is not applied: zeroing the file could meet the next block.
    TakeCapturedLocked();
    return;
  }
  fs::path z = root_ / kCommandFile;
  std::uintmax_t size = 0;
  long long mtime = 0;
  if (!StatFile(z, &size, &mtime)) {
    std::error_code ec;
    if (!fs::exists(z, ec)) {
      haveZata_ = false;
      zContent_.clear();
    }
    return;
  }
  bool statChanged = !haveZata_ || size != zSize_ || mtime != zTime_;
  // Reading only on a visible change keeps our read handle off the file
  // on Windows (the writer's share mode refuses a concurrent reader). Linux
  // moves a time stamp in clock ticks of a few milliseconds, so two blocks
  // written within one keep the stamp: there the file is read every tick.
#ifdef _WIN32
  if (!statChanged && !opt_.clearCommands) return;
#endif
  std::string content;
  if (!ReadPrefix(z, kBlockSize, &content)) return; // busy: next tick
  bool contentChanged = !haveZata_ || content != zContent_;
  if (!statChanged && !contentChanged) return;
  // A cache-bypassing write shows its new time before its bytes: a change
  // that still reads as the last block is taken as a repeat of it only when
  // it reads so again a tick later (the window and dosedesk-cli never write
  // two blocks within one tick).
  if (statChanged && !contentChanged && !repeatCandidate_) {
    repeatCandidate_ = true;
    return;
  }
  repeatCandidate_ = false;

  std::string text;
  bool valid = CommandText(content, &text);
  if (!valid && !AllZero(content)) {
    // Possibly caught in the middle of a write: only a block that reads the
    // same twice is reported as malformed.
    if (content != badCandidate_) {
      badCandidate_ = content;
      return;
    }
    LogLocked(now, "BAD", UpToLastNonZero(content));
  }
  badCandidate_.clear();
  haveZata_ = true;
  zSize_ = size;
  zTime_ = mtime;
  zContent_ = content;
  if (!valid) return;
  HandleCommandLocked(text, now);
  if (opt_.clearCommands) {
    // Zero the block in place (never truncate: the writer does not either),
    // so the next write shows as a change even where timestamps are coarse.
    std::string zeros(std::min<std::uintmax_t>(size, kBlockSize), '\0');
    if (WriteInPlace(z, zeros)) {
      zContent_ = zeros;
      StatFile(z, &zSize_, &zTime_);
    }
  }
}

void Simulator::HandleCommandLocked(const std::string& text, double now) {
  commands_.push_back(text);
  if (commands_.size() > 200000) commands_.erase(commands_.begin(), commands_.begin() + 100000);
  LogLocked(now, "CMD", text);
  cv_.notify_all();
  if (unplugged_) {
    LogLocked(now, "EVENT", "ignored while unplugged");
    return;
  }
  if (text == "2") {
    if (slowDelay_ > 0)
      pendingAnswers_.push_back(now + slowDelay_);
    else
      WriteDataLocked();
    return;
  }
  if (text == "Z" || text == "l0" || text == "a") return; // exit sequence: nothing to do
  bool ok = true;
  std::string arg = text.substr(1);
  long long n = 0;
  double v = 0;
  switch (text[0]) {
    case 'S':
      ok = ParseInt(arg, &n);
      if (ok) {
        st_.SetNum('S', static_cast<double>(n));
        st_.SetNum('a', 0); // a new mode starts a new measurement
      }
      break;
    case 'Q':
    case 'R':
      ok = ParseInt(arg, &n);
      if (ok) st_.SetNum(text[0], static_cast<double>(n));
      break;
    case 'P':
      ok = ParseReal(arg, &v);
      if (ok) st_.SetNum('s', v);
      break;
    case 'T':
    case 'C':
    case 'D':
    case 'A':
    case 'B':
      ok = ParseReal(arg, &v);
      if (ok) {
        char tag = text[0] == 'T' ? 'p' : text[0];
        ramps_.erase(tag);
        st_.SetNum(tag, v);
      }
      break;
    case 'd':
      ok = arg.empty();
      if (ok) st_.SetNum('b', 0);
      break;
    case 'e':
      ok = arg.empty();
      if (ok) st_.SetNum('k', 0);
      break;
    case 'V':
      ok = arg.empty();
      if (ok) st_.SetNum('k', st_.Num('k') + 1);
      break;
    case 'u':
    case 't': {
      long long f[3];
      ok = ParseTriple(arg, f);
      if (ok) {
        for (int i = 0; i < 3; ++i) st_.SetNum(text[0], static_cast<double>(f[i]), i);
        if (text[0] == 't') st_.clockFraction = 0;
      }
      break;
    }
    default: ok = false;
  }
  if (!ok) {
    LogLocked(now, "EVENT", "unknown command: " + text);
    return;
  }
  if (slowDelay_ == 0) WriteDataLocked();
}

void Simulator::WriteDataLocked() {
  lastRefresh_ = simTime_;
  dirty_ = false;
  if (unplugged_ || freeze_) return;
  std::string bytes;
  if (random_) {
    bytes.resize(static_cast<size_t>(size_));
    for (char& c : bytes) c = static_cast<char>(rng_() & 0xFF);
  } else {
    bytes = blockOverride_ ? blockText_ : st_.BlockText(!noZ_);
    bytes.resize(static_cast<size_t>(size_), '\0');
  }
  fs::path data = root_ / kDataFile, tmp = root_ / "DATA.TXT.tmp";
  std::error_code ec;
  if (opt_.inPlace && fs::file_size(data, ec) == bytes.size() && !ec) {
    for (int i = 0; i < 20; ++i) {
      if (WriteInPlace(data, bytes)) return;
      SleepMs(1);
    }
    dirty_ = true;
    return;
  }
  // Temp file and rename: a reader opens either the old block or the new
  // one, never half of each, and never finds the file missing.
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
    if (!f) {
      dirty_ = true;
      return;
    }
  }
  for (int i = 0; i < 20; ++i) {
    fs::rename(tmp, data, ec);
    if (!ec) return;
    SleepMs(1); // Windows: a reader has DATA.TXT open; it lets go at once
  }
  dirty_ = true;
}

} // namespace devsim
