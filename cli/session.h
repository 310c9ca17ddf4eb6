// One session with the instrument, as the window runs it: the drive's lock,
// the scan (or --drive) and the bounded connect, status blocks polled at
// most once per 700 ms, commands paced so that the instrument has 100 ms to
// act before the next poll, and the exit sequence at the end.
#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "link/poll.h"
#include "link/status.h"

namespace cli {

struct CliOptions;

// What one volume turned out to be, as `find` lists it.
enum class Verdict {
  Instrument,
  NotRemovable,
  NoDataFile,
  ExchangeLink, // detail: which exchange file is a link
  DataFileSize,
  NoAnswer,
  InUse,
  LockFailed
};
struct VolumeReport {
  std::string root;
  Verdict verdict = Verdict::NoAnswer;
  long long dataSize = -1; // DataFileSize: the size found
  std::string detail; // Instrument: its device title (UTF-8); LockFailed: why; ExchangeLink: the file
};
std::string DescribeVerdict(const VolumeReport& r);

// The volumes the window's scan looks at, in its order ("--drive" alone when given).
struct Candidate {
  std::string root;
  bool checkRemovable = true;
};
std::vector<Candidate> Candidates(const CliOptions& opts);
// A --drive argument in the form the link's paths want ("e:\" -> "E:").
std::string DriveRoot(const std::string& arg);

inline constexpr double kPollPeriod = 0.7; // s, as the window's timer
inline constexpr double kCommandPause = 0.1; // s from a command to the next poll
inline constexpr double kConfirmWait = 5.0; // s a setting waits for the instrument

class Session {
 public:
  Session() = default;
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Connects as the window does (scan, or the --drive volume); messages go
  // to standard error. Gives kExitOk, kExitNoInstrument or kExitInUse.
  int Open(const CliOptions& opts);
  // Probes one volume (lock first) and, when it answers, connects to it;
  // the report says what it was. true when connected.
  bool OpenVolume(const Candidate& c, VolumeReport* report);

  // The block of the exchange under way (or the last one) once it is done:
  // after Open, a block read by this session. false when the instrument was lost.
  bool Settle(InstrumentStatus* out);
  // The newest status block, from an exchange started after this call began;
  // false (and a message) when the instrument was lost.
  bool Fresh(InstrumentStatus* out);
  // The record as the last exchange left it (after Open or Fresh).
  InstrumentStatus Last() const { return ctx_.status.Snapshot(); }
  // Runs send (SendCommand and its kin, result 0 or 1) between exchanges;
  // false when the write failed: the instrument is lost.
  bool Command(const std::function<int(ExchangeLink&, StatusCell&)>& send);
  bool Command(const std::string& text);
  // Ends the session: the worker stops, the exit sequence goes out back to
  // back, the drive's lock is released. Runs once; also from the destructor.
  void Close();

  // The earliest moment the next poll may go out.
  std::chrono::steady_clock::time_point NextPollAllowed() const;

  bool lost() const { return lost_; }
  const std::string& root() const { return ctx_.link.driveRoot; }

 private:
  using Clock = std::chrono::steady_clock;
  void WaitForExchange();
  void LostMessage();
  // After an exchange: when it failed, the window's path for a lost
  // instrument (no exit sequence), the message, and true.
  bool LostAfterExchange();

  LinkContext ctx_;
  bool open_ = false;
  bool lost_ = false;
  Clock::time_point lastPoll_{}; // when the last poll was asked for
  Clock::time_point lastCommand_{}; // when the last command went out
};

// Ctrl-C, Ctrl-Break, closing the console (Windows), SIGINT, SIGTERM and
// SIGHUP (POSIX) only set a flag; the commands look at it where they wait.
void InstallInterruptHandlers();
bool Interrupted();
// Sleeps, in short steps, until the moment or an interrupt; false when interrupted.
bool SleepUntil(std::chrono::steady_clock::time_point t);
// The whole exit sequence has gone out: a console that is being closed may go now.
void SessionsEnded();

} // namespace cli
