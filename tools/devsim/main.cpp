// devsim command line: runs the instrument simulator on a folder.
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#ifdef _WIN32
#include <process.h>
// The process id call has a different name and header on Windows; the macro lets the pidfile code
// in main stay the same for both.
#define DEVSIM_GETPID _getpid
#else
#include <unistd.h>
#define DEVSIM_GETPID getpid
#endif

#include "dosedesk_version.h"
#include "tools/devsim/devsim.h"

namespace {

// The reference after the options, which CLI11 lists from their definitions.
const char* kReference = R"(
The folder plays the instrument's drive root. devsim keeps the instrument's
state, publishes it as the 512-byte status block in FOLDER/DATA.TXT and acts on
every command block that arrives in FOLDER/ZATA.TXT.

Status block
  Items in this order: A B C D F G L M O P Q R S T U V W X Y a b c d e f g k l
  p q s t u v x y, each the tag letter and its value fields, every field ended
  by a comma (t, u, v have three: t12,05,33,), then Z, then zero bytes up to
  512. Reals are written %.9g (nan, inf as such), integers %lld, t/u/v %02lld.
  P's value is followed by the language as a second field (P480,1,) so that
  both ways of reading P give the right language; "pextra off" drops it.
  Clock t/u start at the PC's local time and run; measure time a counts up;
  dose b accumulates d; a mode command restarts a.

Commands (text after "COMMANDLINE:" up to the block's final CR)
  2               poll: DATA.TXT is rewritten now (or "slow" seconds later)
  S<n>            mode S (and a=0)        P<x>  background s=x (P0: off)
  d               dose b=0                T<x> C<x> D<x> A<x> B<x>  thresholds
                                          (T sets the scan threshold p)
  Q<n>            language                R<n>  device diary period
  e               device diary count k=0  V     k+1
  u<yy>,<mm>,<dd>\r  date u               t<hh>,<mm>,<ss>\r  clock t
  Z  l0  a        exit sequence: logged, nothing else
  Anything else is logged and reported as an unknown command. The state
  changes show in DATA.TXT at once (in slow mode with the next answer).
  Every block another program writes is seen as it is closed, however fast
  they follow each other, where the system lets devsim watch the folder's
  opens (Linux, as root). Elsewhere, or with --tick-only, ZATA.TXT is looked
  at every tick and writes closer together than the tick can coalesce: the
  later one is seen (use strace to capture bursts).
  The program reads DATA.TXT right after writing its poll, so it reads the
  block devsim wrote after the previous poll.
  Under Wine run the native (Linux) devsim: its file accesses never meet the
  program's share modes. devsim.exe on Windows works too, but each of its
  accesses to the two files can, rarely, make the program's open of the same
  file fail with a sharing violation.

Log (one line per event, flushed at once)
  <seconds since start, %.3f> <KIND>[ <text>]
  KIND: START (folder), CMD (command text), BAD (a block that is no command
  block), EVENT (scenario faults, log lines, unknown commands), STOP.
  Text is escaped: \\ \r \n \t and \xHH for other bytes outside 0x20..0x7E.
  Example:  0.700 CMD 2
            4.113 CMD u25,03,07\r

Scenario file: one rule per line, # starts a comment
  [at T | every P [from T0] [until T1]] ACTION     (no timing: at 0)
  Times in seconds since start. Actions:
    set TAG=VALUE ...     values (t=12,05,33  Y="3.2 beta"  d=nan  d=1e300)
    raw TAG=TEXT          field text verbatim, any bytes ("\x00", commas, 60 chars)
    ramp TAG FROM TO S    linear change over S seconds
    drift TAG MIN MAX S   ramp from the current value to a random one in MIN..MAX
    walk TAG STEP MIN MAX add a random step in -STEP..STEP, kept in MIN..MAX
    add TAG DELTA         add DELTA
    slow S                answer each poll S seconds late (0: at once)
    noz on|off            blocks without the Z end marker
    size N                DATA.TXT holds N bytes (block cut or zero-padded)
    random on|off         blocks of random bytes
    block "TEXT"|off      this literal block (escapes allowed) in place of the state
    freeze on|off         stop rewriting DATA.TXT
    unplug [all]          delete DATA.TXT (all: ZATA.TXT too), ignore commands
    plug                  come back
    auto a|b|clock|x|g on|off  measure time, dose, clock, count rate from d,
                          statistical error from counts
    pextra on|off         language as P's second field (default on)
    log TEXT              an EVENT line in the log
    exit                  end the simulator
  Examples:
    set S=1 C=0.30 d=0.12
    every 0.7 walk d 0.02 0.05 0.6
    every 30 from 10 ramp d 0.1 0.5 5
    at 20 slow 1.5
    at 30 size 511
    at 35 size 512
    at 40 noz on
    at 50 unplug
    at 60 plug
    at 70 set S=9 Q=5 R=-1 d=1e300
    at 80 exit

Built-in scenarios
  lively  Gamma mode, threshold 0.30 uSv/h, dose rate idling near 0.14 and
          above the threshold for about 15 s in every 40 s, noise, statError
          from the counts, dose accumulating; deviceType 2, serial 20417,
          made 23,11,14, firmware 3.2, English (--lang ru for Russian)
  quiet   factory state; only time moves
)";

// The handler does nothing but set this flag, because joining threads and file work are not
// allowed inside a signal handler. The loop in main polls it and does the actual stopping.
std::atomic<bool> gStop{false};
void OnSignal(int) { gStop = true; }

// False means the file could not be opened, and *out is then left as it was. An empty file is a
// success with empty text. Binary mode keeps line ends as they are in the file.
bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  *out = ss.str();
  return true;
}

// Returns 2 so that main can write "return Usage(...)". Status 2 stands for a bad command line or
// scenario, 1 for a simulator that would not start.
int Usage(const std::string& msg) {
  std::fprintf(stderr, "devsim: %s (devsim --help explains the options)\n", msg.c_str());
  return 2;
}

// TAG=VALUE where the tag is known and the value fits it.
std::string CheckSet(const std::string& s) {
  // Splits at the first '=', so the value may contain more of them: "Y=a=b" is tag Y with value
  // "a=b". The value is tried on a throwaway State, which holds the option to the same rules as
  // State::Set when main applies it.
  size_t eq = s.find('=');
  std::string err;
  devsim::State probe;
  // The missing '=' is tested first, so Set is not called with a meaningless split. In that case
  // err is still empty and the general message is used instead.
  if (eq == std::string::npos || !probe.Set(s.substr(0, eq), s.substr(eq + 1), &err))
    return err.empty() ? "expected TAG=VALUE" : err;
  // For CLI11 an empty string means the value is accepted; other text is the error message.
  return "";
}

// A number of at least `low` (above it when `above`), said in plain words
// when it is not one: CLI11's own range checks quote the whole double range.
CLI::Validator NumberFrom(double low, bool above, const std::string& words) {
  // The lambda copies low, above and words, because CLI11 keeps it and calls it during parsing,
  // after this function has returned.
  return CLI::Validator(
      [=](std::string& s) {
        char* end = nullptr;
        double v = std::strtod(s.c_str(), &end);
        // strtod alone is too lenient: it reads "5s" as 5, takes "inf" and "nan", and gives 0 for
        // an empty string. The tests on the end pointer, on finiteness and on emptiness refuse
        // these. With low 0, above decides whether "0" itself passes: it does for --duration but
        // not for --tick.
        bool ok = !s.empty() && *end == '\0' && std::isfinite(v) && (above ? v > low : v >= low);
        return ok ? std::string() : words;
      },
      "");
}

// A word from a fixed list, any case, as its value; only the words are taken.
template <typename T>
CLI::Validator Word(const std::map<std::string, T>& words, const std::string& plain) {
  // CheckedTransformer also accepts the mapped values themselves, so it would take "1" for en.
  // That is why the lambda looks the word up first.
  CLI::CheckedTransformer map(words, CLI::ignore_case);
  return CLI::Validator(
      [map, words, plain](std::string& s) {
        // The keys of words must be lower case, as the lowered input is looked up among them. "RU"
        // becomes "ru", is found, and map then rewrites s to "0", which CLI11 converts to the
        // option's type.
        std::string lower = CLI::detail::to_lower(s);
        if (!words.count(lower)) return plain;
        return map(s);
      },
      "");
}

} // namespace

int main(int argc, char** argv) {
  std::string root, positional, scenarioName = "lively", pidfile;
  int language = 1;
  // A negative duration means no limit. Tick and refresh are held in milliseconds here, as typed,
  // and become seconds only after parsing.
  double duration = -1, tickMs = 2, refreshMs = 0;
  bool check = false, tickOnly = false;
  devsim::Options opt;
  std::vector<std::string> sets;

  CLI::App app{"devsim - simulator of a USB dosimeter-radiometer for dosedesk", "devsim"};
  app.footer(kReference);
  app.set_version_flag("--version", std::string("devsim ") + DOSEDESK_VERSION);
  app.add_option("FOLDER", positional, "the drive root (or give it with --root)");
  app.add_option("--root", root, "the drive root; created if missing")->type_name("DIR");
  app.add_option("--scenario", scenarioName,
                 "a built-in scenario (lively, quiet) or a scenario file; default lively")
      ->type_name("NAME");
  app.add_option("--log", opt.logPath, "append the log to FILE; \"-\" is standard output")
      ->type_name("FILE");
  // The option object is kept because language holds 1 both by default and after "--lang en"; only
  // its count tells whether the scenario's language is to be overridden.
  CLI::Option* lang =
      app.add_option("--lang", language,
                     "interface language at start (tag Q), over the scenario's; default: the "
                     "scenario's, else en")
          ->type_name("en|ru")
          ->transform(Word<int>({{"en", 1}, {"ru", 0}}, "en or ru"));
  // Each --set takes exactly one value. Otherwise a vector option would go on collecting, and in
  // "--set d=0.5 FOLDER" the folder would be read as a second setting.
  app.add_option("--set", sets,
                 "initial value, after the scenario's time-0 rules; repeat as needed. TAG is a "
                 "letter or a long name (d, doseRate)")
      ->type_name("TAG=VALUE")
      ->allow_extra_args(false)
      ->check(CLI::Validator(CheckSet, ""));
  app.add_option("--duration", duration, "end after this long (default: run until interrupted)")
      ->type_name("SECONDS")
      ->check(NumberFrom(0, false, "seconds, 0 or more"));
  app.add_option("--pidfile", pidfile, "write the process id to FILE, removed at exit")
      ->type_name("FILE");
  app.add_option("--seed", opt.seed, "seed of the random walks and random blocks (default 1)")
      ->type_name("N");
  app.add_option("--tick", tickMs, "look at ZATA.TXT every MS milliseconds (default 2)")
      ->type_name("MS")
      ->check(NumberFrom(0, true, "milliseconds above 0"));
  app.add_option("--refresh", refreshMs,
                 "also rewrite DATA.TXT every MS milliseconds (default 0: only after polls, "
                 "commands and scenario faults, which is right after the program has read; on "
                 "Windows every extra write can meet the program's open of DATA.TXT)")
      ->type_name("MS")
      ->check(NumberFrom(0, false, "milliseconds, 0 or more"));
  app.add_flag("--clear", opt.clearCommands,
               "zero ZATA.TXT's first 512 bytes after each command (for FAT drives whose "
               "timestamps are too coarse to show two identical commands in a row)");
  app.add_flag("--in-place", opt.inPlace,
               "rewrite DATA.TXT in place (one 512-byte write) instead of writing DATA.TXT.tmp "
               "and renaming it over DATA.TXT");
  app.add_flag("--tick-only", tickOnly,
               "find commands only by looking at ZATA.TXT every tick, not as each is written");
  app.add_flag("--check", check, "parse the scenario, print the first status block, exit");
  // Help and version requests are exceptions derived from ParseError, so their handlers must come
  // first. Caught by the last one, they would end as usage errors with status 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return 0;
  } catch (const CLI::ParseError& e) {
    return Usage(e.what());
  }
  // Naming the folder both ways is refused even if the two are equal. Having no folder at all is
  // not an error yet, since --check can do without one.
  if (!root.empty() && !positional.empty()) return Usage("more than one folder given");
  if (root.empty()) root = positional;
  opt.tickSeconds = tickMs / 1000;
  opt.refreshSeconds = refreshMs / 1000;
  opt.captureWrites = !tickOnly;

  std::string text, err;
  // Built-in names win over files, so a file called "lively" in the current folder has to be given
  // with a path, such as ./lively.
  if (!devsim::BuiltinScenario(scenarioName, &text) && !ReadFile(scenarioName, &text))
    return Usage("no built-in scenario or readable file named " + scenarioName);
  devsim::Scenario scenario;
  if (!devsim::ParseScenario(text, &scenario, &err)) {
    std::fprintf(stderr, "devsim: %s: %s\n", scenarioName.c_str(), err.c_str());
    return 2;
  }
  // A language asked for wins over the scenario's; an explicit --set Q= over both.
  if (lang->count() > 0) opt.sets.emplace_back("Q", std::to_string(language));
  // These go behind the --lang entry, and later settings replace earlier ones: "--lang ru --set
  // Q=1" gives Q=0, then Q=1. CheckSet has already passed each string, so the '=' is there.
  for (const std::string& s : sets) {
    size_t eq = s.find('=');
    opt.sets.emplace_back(s.substr(0, eq), s.substr(eq + 1));
  }
  // The check works on a bare State and creates no Simulator, so it needs no folder and leaves the
  // drive root alone.
  if (check) {
    devsim::State st;
    for (const devsim::Rule& r : scenario.rules) {
      // Only one-time rules at time 0 shape the first block. "at 20 set S=9" and repeating rules
      // are passed over, though they are included in the count printed below.
      if (r.at != 0 || r.every != 0) continue;
      for (const auto& kv : r.action.assigns) {
        if (r.action.type == devsim::Action::Set) st.Set(kv.first, kv.second, nullptr);
        if (r.action.type == devsim::Action::Raw) st.SetRaw(kv.first, kv.second, nullptr);
      }
    }
    // Comes after the rules so that the options win: with "set d=0.12" in the scenario and "--set
    // d=0.5", the block shows 0.5.
    for (const auto& kv : opt.sets) st.Set(kv.first, kv.second, nullptr);
    // A raw field can hold any bytes, and %s would stop at a zero byte. Escape turns it into
    // "\x00", so the whole block is printed on one line.
    std::printf("scenario %s: %zu rules, ok\n%s\n", scenarioName.c_str(), scenario.rules.size(),
                devsim::Escape(st.BlockText()).c_str());
    return 0;
  }
  if (root.empty()) return Usage("no folder given");

  // The options must be complete by now, as later changes to opt would not reach the simulator.
  // The scenario has to be set before Start, which runs its time-0 rules.
  devsim::Simulator sim(root, opt);
  sim.SetScenario(scenario);
  if (!sim.Start(&err)) {
    std::fprintf(stderr, "devsim: %s\n", err.c_str());
    return 1;
  }
  // Written only after a successful start, so a failed one leaves no new pidfile. The stream
  // closes at the end of this block, which puts the number in the file before the wait begins.
  if (!pidfile.empty()) {
    std::ofstream pf(pidfile, std::ios::trunc);
    pf << DEVSIM_GETPID() << "\n";
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  // The duration counts from here, after startup, and on the steady clock, so changing the PC's
  // time does not affect it.
  auto start = std::chrono::steady_clock::now();
  // The wait ends on a signal, on the scenario's "exit" or when the duration is over. A duration
  // of 0 leaves on the first pass.
  while (!gStop && sim.Running()) {
    if (duration >= 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= duration)
      break;
    // The simulator runs on its own thread, so this pause does not slow its ticks; it only means
    // that an end is noticed about 20 ms late at worst.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Reached from all three exits of the loop. The pidfile is removed after Stop, so it is not
  // taken away while the simulator is still running.
  sim.Stop();
  if (!pidfile.empty()) std::remove(pidfile.c_str());
  return 0;
}
