// devsim: a stand-in for the instrument. It owns a folder as the
// instrument's drive root, keeps the instrument's state, publishes it as the
// 512-byte status block in DATA.TXT, and acts on the command blocks that
// arrive in ZATA.TXT. A line-based scenario scripts values and faults over
// time. Standard library only, so the same engine builds natively and for
// Windows.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tools/devsim/capture.h"

namespace devsim {

inline constexpr int kBlockSize = 512;
inline constexpr const char* kDataFile = "DATA.TXT";
inline constexpr const char* kCommandFile = "ZATA.TXT";
inline constexpr const char* kCommandPrefix = "COMMANDLINE:";

// ---------------------------------------------------------------- tags
enum class Kind { Real, Int, Text };
struct TagInfo {
  char tag;
  Kind kind;
  int fields; // 3 for t, u, v; 1 for the rest
  const char* name; // long alias accepted wherever a tag is
};
// Every tag of the status block, in the order devsim writes them.
const std::vector<TagInfo>& Tags();
// The tag for a letter or a long alias ("d", "doseRate"); nullptr if none.
const TagInfo* FindTag(const std::string& nameOrLetter);

// ---------------------------------------------------------------- state
// One field of a tag. `raw`, when set, is written verbatim in place of the
// number: that is how a scenario puts malformed or over-long text in a field.
struct Field {
  double num = 0;
  std::string raw;
  bool useRaw = false;
};

struct State {
  std::map<char, std::vector<Field>> fields; // every tag of Tags()
  std::string firmware = "3.2"; // Y
  bool pExtra = true; // P's value is followed by the language as a second field
  bool autoMeasureTime = true, autoDose = true, autoClock = true;
  bool autoCountRate = false, autoStatError = false;
  double clockFraction = 0; // sub-second part of the running clock

  State(); // a plausible instrument: gamma mode, English, title set, clock 0
  // value: a number for Real/Int tags ("nan", "inf", "1e300" are numbers),
  // "h,m,s" for t/u/v, any text for Y. False with a message otherwise.
  bool Set(const std::string& tag, const std::string& value, std::string* err);
  // Writes text verbatim into every field of the tag (any bytes at all).
  bool SetRaw(const std::string& tag, const std::string& text, std::string* err);
  // The value as it goes into the block ("0.3", "12,05,33", "3.2").
  std::string Get(const std::string& tag) const;
  double Num(char tag, int field = 0) const;
  void SetNum(char tag, double v, int field = 0); // clears a raw override
  // Status block text: items in Tags() order, then "Z" unless withZ is false.
  std::string BlockText(bool withZ = true) const;
  // Moves time on by dt seconds: measure time, dose, clock, derived values.
  void Advance(double dt);
};

// Formats a field the way devsim writes it: reals %.9g, integers %lld.
std::string FormatNumber(double v, Kind kind);
// Escapes bytes for the log: printable ASCII stays, "\\" "\r" "\n" "\t",
// others "\xHH". Unescape is its inverse (also used for scenario texts).
std::string Escape(const std::string& bytes);
std::string Unescape(const std::string& text);

// ---------------------------------------------------------------- scenario
struct Action {
  enum Type {
    Set,
    Raw,
    Ramp,
    Walk,
    Drift,
    Add,
    Slow,
    NoZ,
    Size,
    Unplug,
    Plug,
    Random,
    Block,
    Freeze,
    Auto,
    PExtra,
    Log,
    Exit
  } type = Set;
  std::vector<std::pair<std::string, std::string>> assigns; // Set, Raw
  std::string tag; // Ramp Walk Drift Add Auto
  double a = 0, b = 0, c = 0, d = 0;
  bool on = true; // NoZ Random Block Freeze Auto PExtra; Unplug "all"
  std::string text; // Block (unescaped), Log
  std::string source; // the line as written, for the log
};

struct Rule {
  double at = 0; // first firing, seconds after start
  double every = 0; // 0: once
  double until = -1; // <0: no end
  Action action;
  int line = 0;
};

struct Scenario {
  std::vector<Rule> rules;
};

// Parses scenario text. On a bad line: false and "line N: why" in *error.
bool ParseScenario(const std::string& text, Scenario* out, std::string* error);
// Text of a built-in scenario ("lively", "quiet"); false if there is none.
bool BuiltinScenario(const std::string& name, std::string* text);
std::vector<std::string> BuiltinScenarioNames();

// ---------------------------------------------------------------- simulator
struct Options {
  std::string logPath; // empty: no log file; "-": standard output
  double tickSeconds = 0.002; // how often ZATA.TXT is looked at
  // Periodic rewrite of DATA.TXT; 0: only after polls, commands and faults.
  // Every write can meet the program's open on Windows, so the default only
  // writes right after a poll, when the program has just read.
  double refreshSeconds = 0;
  bool clearCommands = false; // zero ZATA.TXT's first 512 bytes after each command
  bool inPlace = false; // rewrite DATA.TXT in place instead of temp + rename
  // Catch every block another process writes into ZATA.TXT as it is closed
  // (WriteCapture) where the system allows it; else, and always for blocks
  // written by this process, ZATA.TXT is looked at every tick.
  bool captureWrites = false;
  uint32_t seed = 1;
  // TAG=VALUE settings applied on Open after the scenario's time-0 rules.
  std::vector<std::pair<std::string, std::string>> sets;
};

struct LogEntry {
  double time = 0;
  std::string kind; // START CMD BAD IGN EVENT STOP
  std::string text; // unescaped
};

class Simulator {
 public:
  explicit Simulator(std::filesystem::path root, Options options = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Before Open/Start. Replaces the scenario (rules at time 0 run on Open).
  bool LoadScenario(const std::string& text, std::string* error = nullptr);
  void SetScenario(Scenario s);

  // Creates the folder if needed, runs the time-0 rules, writes DATA.TXT and
  // takes the current ZATA.TXT as already seen. Start() opens if needed and
  // runs the simulator on its own thread in real time.
  bool Open(std::string* error = nullptr);
  bool Start(std::string* error = nullptr);
  void Stop();
  // False once the scenario ran "exit" (or Stop was called).
  bool Running() const;

  // Manual time, for tests: one step of the simulator at `now` seconds
  // (scenario, dynamics, ZATA.TXT, answers, refresh). Only when not started.
  void Pump(double now);

  bool Set(const std::string& tag, const std::string& value, std::string* err = nullptr);
  std::string Get(const std::string& tag) const;
  State Snapshot() const;
  void Refresh(); // writes DATA.TXT now from the current state

  std::vector<std::string> CommandLog() const; // command texts seen, in order
  std::vector<LogEntry> Log() const;
  // Waits until at least n commands were seen; false on timeout.
  bool WaitForCommands(size_t n, double timeoutSeconds) const;
  std::filesystem::path Root() const { return root_; }

 private:
  void TickLocked(double now);
  void RunRulesLocked(double now);
  void FireLocked(const Action& a, double now);
  void AdvanceLocked(double to);
  void WatchCommandsLocked(double now);
  void TakeCapturedLocked();
  void HandleCommandLocked(const std::string& text, double now);
  void WriteDataLocked();
  void LogLocked(double t, const char* kind, const std::string& text);
  void ApplyLocked(char tag); // a value was set: a running ramp on it ends
  double Elapsed() const;
  void Loop();

  struct RampState {
    double from, to, start, duration;
  };
  struct RuleState {
    double next;
    bool done;
  };

  std::filesystem::path root_;
  Options opt_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  State st_;
  Scenario scenario_;
  std::vector<RuleState> ruleState_;
  std::map<char, RampState> ramps_;
  std::mt19937 rng_;
  FILE* logFile_ = nullptr;
  bool opened_ = false;
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;
  std::chrono::steady_clock::time_point t0_;
  double simTime_ = 0;

  // faults
  double slowDelay_ = 0;
  std::vector<double> pendingAnswers_;
  bool noZ_ = false, random_ = false, freeze_ = false, unplugged_ = false;
  bool blockOverride_ = false;
  std::string blockText_;
  int size_ = kBlockSize;
  double lastRefresh_ = 0;
  bool dirty_ = false; // a write failed (e.g. a reader held the file); retry

  // command watch
  bool haveZata_ = false;
  std::uintmax_t zSize_ = 0;
  long long zTime_ = 0; // modification time, as fine as the system keeps it
  std::string zContent_;
  std::string badCandidate_;
  bool repeatCandidate_ = false; // the file changed but still reads as the last block

  WriteCapture capture_;
  std::mutex capturedMutex_; // never held while opening a file in the folder
  std::vector<std::pair<double, std::string>> captured_; // time, block
  std::atomic<bool> capturedReady_{false};

  std::vector<std::string> commands_;
  std::vector<LogEntry> log_;
};

} // namespace devsim
