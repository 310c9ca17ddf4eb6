/*
 * Runs one connection to the instrument over a link context that the methods share. Opening takes
 * the drive's lock, probes the volume and connects. After that Poll and Command take turns on the
 * link, each waiting for the exchange under way before it starts its own. The times of the last
 * poll and the last command set the pace, and the flags for open and lost decide which calls still
 * act. A loss clears the open flag, so the later Close does nothing.
 */
#include "cli/session.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/message_text.h"
#include "cli/options.h"
#include "link/transport.h"
#include "platform/files.h"
#include "platform/strformat.h"
#include "text/texts.h"
#include "text/title.h"

namespace cli {
namespace {

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

} // namespace

// The cast is needed because a duration in double seconds does not convert implicitly to the
// clock's integer ticks. It truncates toward zero, so 0.7 becomes 700 ms to within one tick.
std::chrono::steady_clock::time_point After(std::chrono::steady_clock::time_point t, double s) {
  return t + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                 std::chrono::duration<double>(s));
}

Session::~Session() { Close(); }

Session::Session() {
  ctx_.hooks.abandonWait = [] { return plat::Interrupted(); };
}

// Each way out before a successful connection gives back what was taken so far, and open_ stays
// false, so Close has nothing to undo. The report is filled in on failure too, and may be null.
bool Session::OpenVolume(const Candidate& c, VolumeReport* report) {
  VolumeReport r;
  r.root = c.root;
  bool ok = false;
  // Open passes false here for a drive the user named, so that volume is probed whether or not it
  // counts as removable.
  if (c.checkRemovable && !plat::IsRemovableVolume(c.root)) {
    r.verdict = Verdict::NotRemovable;
  } else {
    ExchangeLink& link = ctx_.link;
    const plat::LockOutcome lock = link.driveLock.Take(c.root);
    if (lock == plat::LockOutcome::InUse) {
      r.verdict = Verdict::InUse;
    } else if (lock == plat::LockOutcome::Unavailable) {
      r.verdict = Verdict::LockFailed;
      r.detail = link.driveLock.error();
    } else if (AllocateDataBuffer(link) != 0) {
      r.verdict = Verdict::NoAnswer;
      r.detail = "no memory";
      // Only the lock is held at this point, so it is released directly and not through Shutdown.
      link.driveLock.Release();
    } else {
      link.driveRoot = c.root;
      if (ProbeDrive(link) != 0) {
        ClassifyFailedProbe(link, &r);
        Shutdown(ctx_, true); // nothing was started; frees the buffer and the lock
      } else if (ConnectProbedDrive(ctx_) != 0) {
        r.verdict = Verdict::NoAnswer;
        Shutdown(ctx_, true);
        if (Interrupted()) r.detail = "interrupted";
      } else {
        ok = true;
        open_ = true;
        // Without this the first Poll would see the clock's epoch as the last poll and go out at
        // once, on the heels of the connection's own request.
        lastPoll_ = Clock::now(); // the connection has asked for its second block
        r.verdict = Verdict::Instrument;
        r.detail = DeviceTitleUtf8(IdentityOf(ctx_.status.Snapshot()));
      }
    }
  }
  if (report) *report = r;
  return ok;
}

// A stale time of zero or less keeps the default of 10 s. On both paths the interrupt is tested
// before the verdict, so a connect the user stopped is not reported as a missing instrument.
int Session::Open(const CliOptions& opts) {
  if (opts.staleAfter > 0) staleAfter_ = opts.staleAfter;
  if (!opts.drive.empty()) {
    VolumeReport r;
    if (OpenVolume({DriveRoot(opts.drive), false}, &r)) return kExitOk;
    if (Interrupted()) return ReportInterrupted();
    if (r.verdict == Verdict::InUse) {
      Message(fixedtext::InstrumentInUse(r.root, MessageLanguage()));
      return kExitInUse;
    }
    Message(Text<CliText::NoDeviceOnVolume>(r.root, DescribeVerdict(r)));
    return kExitNoInstrument;
  }
  // The window's own connection: scan, lock, probe, bounded wait.
  if (ConnectInstrument(ctx_) != 0) {
    // Copied before Shutdown gets the context, so the message does not depend on what is left in
    // it.
    const std::string busy = ctx_.link.inUseRoot;
    Shutdown(ctx_, true);
    if (Interrupted()) return ReportInterrupted();
    if (!busy.empty()) {
      Message(fixedtext::InstrumentInUse(busy, MessageLanguage()));
      return kExitInUse;
    }
    Message(Text<CliText::NoDeviceFound>());
    return kExitNoInstrument;
  }
  open_ = true;
  lastPoll_ = Clock::now();
  return kExitOk;
}

// Has no deadline: it ends when the request flag is back at 0, when the link has failed, or at an
// interrupt. A failed link therefore counts as a finished exchange, and callers must test for the
// loss themselves.
bool Session::WaitForExchange() {
  LinkFlags& f = ctx_.flags;
  return WaitLink(ctx_, Clock::time_point::max(), [&f] {
    return f.pollRequested.load(std::memory_order_acquire) == 0 || f.linkFailed.load() != 0;
  });
}

// The condition is never true, so only the time or an interrupt ends the wait.
bool Session::WaitUntil(Clock::time_point t) {
  WaitLink(ctx_, t, [] { return false; });
  return !Interrupted();
}

void Session::LostMessage() {
  Message(Text<CliText::InstrumentStoppedAnswering>(ctx_.link.driveRoot));
}

bool Session::Settle(InstrumentStatus* out) {
  if (!open_ || lost_) return false;
  if (!WaitForExchange()) return false;
  if (LostAfterExchange()) return false;
  if (out) *out = Newest().status;
  return true;
}

bool Session::LostAfterExchange() {
  if (!ctx_.flags.linkFailed.load()) return false;
  PollTimerTick(ctx_); // the window's path for a lost instrument: no exit sequence
  lost_ = true;
  open_ = false;
  LostMessage();
  return true;
}

// The later of the two limits wins. With a poll at 10.00 s and a command at 10.65 s, the next poll
// may go at 10.75 s and not 10.70 s; a command at 10.20 s leaves it at 10.70 s.
Session::Clock::time_point Session::NextPollAllowed() const {
  const Clock::time_point byPoll = After(lastPoll_, kPollPeriod);
  const Clock::time_point byCommand = After(lastCommand_, kCommandPause);
  return byCommand > byPoll ? byCommand : byPoll;
}

// Fresh here means only that the exchange finished; the block may be the same as before, so
// callers compare serials. A link that has already failed skips the new request and goes straight
// to the loss handling.
BlockWait Session::Poll() {
  if (!open_ || lost_) return BlockWait::Lost;
  if (!WaitForExchange()) return BlockWait::Interrupted;
  if (!ctx_.flags.linkFailed.load()) {
    if (!WaitUntil(NextPollAllowed())) return BlockWait::Interrupted;
    PollTimerTick(ctx_); // asks for the next block, as the window's tick does
    lastPoll_ = Clock::now();
    if (!WaitForExchange()) return BlockWait::Interrupted;
  }
  if (LostAfterExchange()) return BlockWait::Lost;
  return BlockWait::Fresh;
}

bool Session::Fresh(InstrumentStatus* out) {
  if (Poll() != BlockWait::Fresh) return false;
  if (out) *out = Newest().status;
  return true;
}

bool Session::Stale() const {
  return Seconds(Clock::now() - Newest().readAt) >= staleAfter_;
}

std::string Session::StaleText() const {
  return Text<CliText::InstrumentFrozen>(ctx_.link.driveRoot, StrFormat("%g", staleAfter_));
}

// The serial is compared before staleness, so a block the caller has not seen is returned even
// when it is old. With after = 4 and serial 5 it returns without polling; with serial 4 it polls
// until 5 arrives or the stale time is reached.
BlockWait Session::NextBlock(uint64_t after, Reading* out) {
  for (;;) {
    const Reading r = Newest();
    if (r.serial > after) {
      if (out) *out = r;
      return BlockWait::Fresh;
    }
    if (Stale()) return BlockWait::Stale;
    const BlockWait w = Poll();
    if (w != BlockWait::Fresh) return w;
  }
}

int Session::EndedEarly() const {
  if (Interrupted()) return ReportInterrupted();
  return lost_ ? kExitLost : kExitOk;
}

bool Session::Command(const std::function<int(ExchangeLink&, StatusCell&)>& send) {
  if (!open_ || lost_) return false;
  // No poll in flight, so the pause before the next one holds.
  if (!WaitForExchange()) return false;
  // Starts as a failure, so a link that is already down skips send and takes the same path as a
  // failed write.
  int r = 1;
  if (!ctx_.flags.linkFailed.load()) r = send(ctx_.link, ctx_.status);
  // Taken after send returns, so the pause runs from the end of the write.
  lastCommand_ = Clock::now();
  if (r != 0) {
    Shutdown(ctx_, true);
    lost_ = true;
    open_ = false;
    LostMessage();
    return false;
  }
  return true;
}

bool Session::Command(const std::string& text) {
  return Command(
      [&text](ExchangeLink& link, StatusCell&) { return SendCommand(link, text.c_str()); });
}

void Session::Close() {
  if (!open_) return;
  // Cleared first, so a second call, such as the destructor's after an explicit Close, returns at
  // once.
  open_ = false;
  Shutdown(ctx_, false);
}

bool SleepUntil(std::chrono::steady_clock::time_point t) {
  struct Sleeper {
    std::mutex m;
    std::condition_variable cv;
  };
  // Shared by all calls. The waker is built after the sleeper and so destroyed before it, since
  // its callback uses the sleeper. That callback takes the mutex briefly before notifying;
  // otherwise an interrupt arriving between a waiter's test and its sleep would be missed.
  static Sleeper sleeper;
  static plat::InterruptWaker waker([] {
    { std::lock_guard<std::mutex> g(sleeper.m); }
    sleeper.cv.notify_all();
  });
  std::unique_lock<std::mutex> l(sleeper.m);
  return !sleeper.cv.wait_until(l, t, [] { return Interrupted(); });
}

int ReportInterrupted() {
  Message(Text<CliText::Interrupted>());
  const int sig = plat::InterruptSignal();
  // Falls back to 2 when no signal number is known, which gives 130.
  return 128 + (sig > 0 ? sig : 2);
}

} // namespace cli
