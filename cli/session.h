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
#include "cli/volumes.h"
#include "platform/interrupt.h"

namespace cli {

struct CliOptions;

inline constexpr double kPollPeriod = 0.7; // s, as the window's timer
inline constexpr double kCommandPause = 0.1; // s from a command to the next poll
inline constexpr double kConfirmWait = 5.0; // s a setting waits for the instrument
inline constexpr double kStaleAfter = 10.0; // s without a new block: the instrument is frozen

// A complete status block (with its Z) and when it was first read.
using Reading = CompleteBlock;

// How a wait for the instrument ended.
enum class BlockWait {
  Fresh, // a new block was read (or, for a poll, the exchange is done)
  Stale, // no new block for the stale time: the instrument has stopped writing
  Lost, // the exchange failed: the instrument is gone (its message is out)
  Interrupted, // the user's interrupt
};

class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Connects as the window does (scan, or the --drive volume); messages go
  // to standard error. Gives kExitOk, kExitNoInstrument or kExitInUse.
  int Open(const CliOptions& opts);
  // Probes one volume (lock first) and, when it answers, connects to it;
  // the report says what it was. true when connected.
  bool OpenVolume(const Candidate& c, VolumeReport* report);

  // The newest complete block once the exchange under way (or the last one)
  // is done: after Open, a block read by this session. false when the
  // instrument was lost or the user interrupted.
  bool Settle(InstrumentStatus* out);
  // The newest status block, from an exchange started after this call began;
  // false (and a message) when the instrument was lost.
  bool Fresh(InstrumentStatus* out);
  // The newest complete block's record (after Open or Fresh).
  InstrumentStatus Last() const { return Newest().status; }
  // Runs send (SendCommand and its kin, result 0 or 1) between exchanges;
  // false when the write failed: the instrument is lost.
  bool Command(const std::function<int(ExchangeLink&, StatusCell&)>& send);
  bool Command(const std::string& text);
  // Ends the session: the worker stops, the exit sequence goes out back to
  // back, the drive's lock is released. Runs once; also from the destructor.
  void Close();

  // The earliest moment the next poll may go out.
  std::chrono::steady_clock::time_point NextPollAllowed() const;

  // Freshness. A reading is new only when the instrument wrote a new
  // complete block: one that differs from the complete block before it. A
  // block without Z is passed over (and so counts toward the stale time).
  //
  // The newest complete block read so far (serial 0 before the connection).
  Reading Newest() const { return ctx_.status.Complete(); }
  // One poll at the instrument's pace: waits until the next poll is
  // allowed, asks for it, waits until its exchange is done. Fresh when done.
  BlockWait Poll();
  // The first complete block newer than serial `after`: the newest one read
  // when there is one already, else polls at the pace until one comes.
  // Stale (and nothing printed) once no new block came for stale-after.
  BlockWait NextBlock(uint64_t after, Reading* out);
  // No new block for the stale time.
  bool Stale() const;
  // "the instrument on X has written no new status block for N s".
  std::string StaleText() const;
  // Waits until t or the user's interrupt; false when interrupted.
  bool WaitUntil(std::chrono::steady_clock::time_point t);
  void set_stale_after(double seconds) { staleAfter_ = seconds; }

  bool lost() const { return lost_; }
  bool interrupted() const { return plat::Interrupted(); }
  const std::string& root() const { return ctx_.link.driveRoot; }
  // The exit code of a run that ended early: the interrupt's (with its
  // message), else kExitLost when the instrument was lost, else ok.
  int EndedEarly() const;

 private:
  using Clock = std::chrono::steady_clock;
  // false when interrupted before the exchange was done.
  bool WaitForExchange();
  void LostMessage();
  // After an exchange: when it failed, the window's path for a lost
  // instrument (no exit sequence), the message, and true.
  bool LostAfterExchange();

  LinkContext ctx_;
  bool open_ = false;
  bool lost_ = false;
  Clock::time_point lastPoll_{}; // when the last poll was asked for
  Clock::time_point lastCommand_{}; // when the last command went out
  double staleAfter_ = kStaleAfter;
  // Declared last: it wakes the link's waits at an interrupt, and goes first.
  plat::InterruptWaker waker_{[this] { WakeLink(ctx_); }};
};

// The user's interrupt (platform/interrupt.h): the commands wait on it.
inline bool Interrupted() { return plat::Interrupted(); }
// Waits until the moment or an interrupt; false when interrupted.
bool SleepUntil(std::chrono::steady_clock::time_point t);
// t and the seconds after it, on the clock every wait of the program uses.
std::chrono::steady_clock::time_point After(std::chrono::steady_clock::time_point t, double seconds);
// "dosedesk-cli: interrupted" and the exit code of a command the interrupt
// ended: 128 + the signal's number (130 SIGINT, 143 SIGTERM, 129 SIGHUP).
int ReportInterrupted();

} // namespace cli
