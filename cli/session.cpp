#include "cli/session.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "link/transport.h"
#include "platform/files.h"
#include "platform/strformat.h"
#include "text/texts.h"
#include "text/title.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace cli {
namespace {

std::atomic<int> g_interrupted{0};

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::chrono::steady_clock::time_point After(std::chrono::steady_clock::time_point t, double s) {
  return t + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                 std::chrono::duration<double>(s));
}

// Why a probe failed, from a second look at the data file (the drive's lock
// is still held, and this only reads).
void ClassifyFailedProbe(ExchangeLink& link, VolumeReport* r) {
  // A link where an exchange file belongs is never opened, so the probe
  // failed on it: say so rather than "no answer".
  for (const char* name : {"DATA.TXT", "ZATA.TXT"}) {
    if (plat::IsLink(plat::VolumeFilePath(link.driveRoot, name))) {
      r->verdict = Verdict::ExchangeLink;
      r->detail = name;
      return;
    }
  }
  plat::FileHandle h = plat::OpenFile(plat::VolumeFilePath(link.driveRoot, "DATA.TXT"),
                                      plat::OpenKind::ExchangeProbe);
  if (h == plat::kNoFile) {
    r->verdict = Verdict::NoDataFile;
    return;
  }
  const long long size = plat::FileSize(h);
  plat::CloseFile(h);
  if (size != kBlockSize) {
    r->verdict = Verdict::DataFileSize;
    r->dataSize = size;
    return;
  }
  r->verdict = Verdict::NoAnswer;
}

#ifdef _WIN32
HANDLE g_ended = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD type) {
  g_interrupted.store(1);
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) return TRUE;
  // Closing the console ends the process when this returns: give the main
  // thread the time to send the exit sequence first.
  if (g_ended) WaitForSingleObject(g_ended, 4000);
  return TRUE;
}
#else
void OnSignal(int) { g_interrupted.store(1); }
#endif

} // namespace

std::string DescribeVerdict(const VolumeReport& r) {
  // In English: no instrument has told its language yet.
  constexpr int kLanguage = 1;
  switch (r.verdict) {
    case Verdict::Instrument:
      return CliTextUtf8(CliText::VerdictInstrument, kLanguage) +
             (r.detail.empty() ? std::string() : ": " + r.detail);
    case Verdict::NotRemovable: return CliTextUtf8(CliText::VerdictNotRemovable, kLanguage);
    case Verdict::NoDataFile: return CliTextUtf8(CliText::VerdictNoDataFile, kLanguage);
    case Verdict::ExchangeLink:
      return CliTextUtf8(CliText::VerdictExchangeLink, kLanguage, r.detail);
    case Verdict::DataFileSize:
      return CliTextUtf8(CliText::VerdictDataFileSize, kLanguage, std::to_string(r.dataSize));
    case Verdict::NoAnswer: return CliTextUtf8(CliText::VerdictNoAnswer, kLanguage);
    case Verdict::InUse: return CliTextUtf8(CliText::VerdictInUse, kLanguage);
    case Verdict::LockFailed: return CliTextUtf8(CliText::VerdictLockFailed, kLanguage, r.detail);
  }
  return "?";
}

std::string DriveRoot(const std::string& arg) { return plat::VolumeRootOf(arg); }

std::vector<Candidate> Candidates(const CliOptions& opts) {
  if (!opts.drive.empty()) return {{DriveRoot(opts.drive), false}};
  std::vector<Candidate> out;
  plat::PrepareVolumeScan();
  for (const std::string& root : plat::ListCandidateVolumes()) out.push_back({root, true});
  return out;
}

Session::~Session() { Close(); }

bool Session::OpenVolume(const Candidate& c, VolumeReport* report) {
  VolumeReport r;
  r.root = c.root;
  bool ok = false;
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
      link.driveLock.Release();
    } else {
      link.driveRoot = c.root;
      if (ProbeDrive(link) != 0) {
        ClassifyFailedProbe(link, &r);
        Shutdown(ctx_, true); // nothing was started; frees the buffer and the lock
      } else if (ConnectProbedDrive(ctx_) != 0) {
        r.verdict = Verdict::NoAnswer;
        Shutdown(ctx_, true);
      } else {
        ok = true;
        open_ = true;
        lastPoll_ = Clock::now(); // the connection has asked for its second block
        r.verdict = Verdict::Instrument;
        r.detail = DeviceTitleUtf8(IdentityOf(ctx_.status.Snapshot()));
      }
    }
  }
  if (report) *report = r;
  return ok;
}

int Session::Open(const CliOptions& opts) {
  if (!opts.drive.empty()) {
    VolumeReport r;
    if (OpenVolume({DriveRoot(opts.drive), false}, &r)) return kExitOk;
    if (r.verdict == Verdict::InUse) {
      Message(fixedtext::InstrumentInUse(r.root, 1));
      return kExitInUse;
    }
    Message(StrFormat("%s: %s: %s", fixedtext::kNoDeviceText, r.root.c_str(),
                      DescribeVerdict(r).c_str()));
    return kExitNoInstrument;
  }
  // The window's own connection: scan, lock, probe, bounded wait.
  if (ConnectInstrument(ctx_) != 0) {
    const std::string busy = ctx_.link.inUseRoot;
    Shutdown(ctx_, true);
    if (!busy.empty()) {
      Message(fixedtext::InstrumentInUse(busy, 1));
      return kExitInUse;
    }
    Message(StrFormat("%s (\"dosedesk-cli find\" lists the volumes looked at)",
                      fixedtext::kNoDeviceText));
    return kExitNoInstrument;
  }
  open_ = true;
  lastPoll_ = Clock::now();
  return kExitOk;
}

void Session::WaitForExchange() {
  while (ctx_.flags.pollRequested.load(std::memory_order_acquire))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void Session::LostMessage() {
  Message(StrFormat("%s: the instrument on %s stopped answering", fixedtext::kNoDeviceText,
                    ctx_.link.driveRoot.c_str()));
}

bool Session::Settle(InstrumentStatus* out) {
  if (!open_ || lost_) return false;
  WaitForExchange();
  if (LostAfterExchange()) return false;
  if (out) *out = ctx_.status.Snapshot();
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

Session::Clock::time_point Session::NextPollAllowed() const {
  const Clock::time_point byPoll = After(lastPoll_, kPollPeriod);
  const Clock::time_point byCommand = After(lastCommand_, kCommandPause);
  return byCommand > byPoll ? byCommand : byPoll;
}

bool Session::Fresh(InstrumentStatus* out) {
  if (!open_ || lost_) return false;
  WaitForExchange();
  if (!ctx_.flags.linkFailed.load()) {
    if (!SleepUntil(NextPollAllowed())) return false;
    PollTimerTick(ctx_); // asks for the next block, as the window's tick does
    lastPoll_ = Clock::now();
    WaitForExchange();
  }
  if (LostAfterExchange()) return false;
  if (out) *out = ctx_.status.Snapshot();
  return true;
}

bool Session::Command(const std::function<int(ExchangeLink&, StatusCell&)>& send) {
  if (!open_ || lost_) return false;
  WaitForExchange(); // no poll in flight, so the pause before the next one holds
  int r = 1;
  if (!ctx_.flags.linkFailed.load()) r = send(ctx_.link, ctx_.status);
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
  open_ = false;
  Shutdown(ctx_, false);
}

void InstallInterruptHandlers() {
#ifdef _WIN32
  if (!g_ended) g_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  // A reader that went away ("| head") is a failed write, not a death
  // before the exit sequence.
  signal(SIGPIPE, SIG_IGN);
#endif
}

bool Interrupted() { return g_interrupted.load() != 0; }

bool SleepUntil(std::chrono::steady_clock::time_point t) {
  for (;;) {
    if (Interrupted()) return false;
    const double left = Seconds(t - std::chrono::steady_clock::now());
    if (left <= 0) return true;
    std::this_thread::sleep_for(std::chrono::duration<double>(left < 0.02 ? left : 0.02));
  }
}

void SessionsEnded() {
#ifdef _WIN32
  if (g_ended) SetEvent(g_ended);
#endif
}

} // namespace cli
