// The poll worker, the window's poll tick, the connection and the exit path.
#include "link/poll.h"

#include <algorithm>

#include "link/commands.h"
#include "platform/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

void Call(const std::function<void()>& f) {
  if (f) f();
}

// Changes a flag a waiter may be waiting for, and tells every waiter.
void Announce(LinkFlags& f, std::atomic<int>& flag, int value,
              std::memory_order order = std::memory_order_seq_cst) {
  {
    std::lock_guard<std::mutex> g(f.m);
    flag.store(value, order);
  }
  f.changed.notify_all();
}

} // namespace

void StopPollWorker(LinkContext& ctx) {
  Announce(ctx.flags, ctx.flags.stopRequested, 1);
  if (ctx.worker.started) {
    if (ctx.worker.thread.joinable()) ctx.worker.thread.join();
    ctx.worker.started = false;
  }
}

namespace {

// A failed connection leaves no thread behind, whether or not Shutdown follows.
int FailConnect(LinkContext& ctx) {
  StopPollWorker(ctx);
  return 1;
}

bool Abandoned(LinkContext& ctx) {
  if (!ctx.hooks.abandonWait) return false;
  std::lock_guard<std::mutex> g(ctx.flags.m);
  return ctx.hooks.abandonWait();
}

// One requested exchange: its block parsed, or the link marked failed.
void ExchangeOnce(LinkContext& ctx) {
  LinkFlags& f = ctx.flags;
  if (PollExchange(ctx.link) != 0) {
    f.linkFailed.store(1);
  } else if (ctx.status.Parse(ctx.link.dataBuffer)) {
    f.statusReady.store(1);
  }
}

} // namespace

void RequestPoll(LinkContext& ctx) {
  Announce(ctx.flags, ctx.flags.pollRequested, 1, std::memory_order_release);
}

void WakeLink(LinkContext& ctx) {
  { std::lock_guard<std::mutex> g(ctx.flags.m); }
  ctx.flags.changed.notify_all();
}

bool WaitLink(LinkContext& ctx, Clock::time_point deadline, const std::function<bool()>& done) {
  LinkFlags& f = ctx.flags;
  std::unique_lock<std::mutex> l(f.m);
  f.changed.wait_until(l, deadline, [&] {
    return done() || f.stopRequested.load() != 0 || (ctx.hooks.abandonWait && ctx.hooks.abandonWait());
  });
  return done();
}

void PollWorkerLoop(LinkContext& ctx) {
  LinkFlags& f = ctx.flags;
  for (;;) {
    {
      std::unique_lock<std::mutex> l(f.m);
      f.changed.wait(l, [&] {
        return f.stopRequested.load() != 0 || f.pollRequested.load(std::memory_order_acquire) != 0;
      });
      if (f.stopRequested.load()) return;
    }
    ExchangeOnce(ctx);
    // Release: the record and the flags above are visible before the
    // window can see the request cleared.
    Announce(f, f.pollRequested, 0, std::memory_order_release);
  }
}

int ConnectInstrument(LinkContext& ctx) {
  if (AllocateDataBuffer(ctx.link) != 0) return 1;
  if (FindInstrumentDrive(ctx.link) != 0) return 1;
  return ConnectProbedDrive(ctx);
}

int ConnectProbedDrive(LinkContext& ctx) {
  LinkFlags& f = ctx.flags;
  f.linkFailed.store(0);
  f.stopRequested.store(0);
  f.statusReady.store(0);
  f.pollRequested.store(0);

  if (!plat::StartThread(ctx.worker.thread, [&ctx] { PollWorkerLoop(ctx); })) return 1;
  ctx.worker.started = true;

  // The block the probe left in the buffer is never parsed: ask for a fresh one.
  RequestPoll(ctx);

  const Clock::time_point deadline = Clock::now() + kConnectWait;
  auto retry = kConnectRetryFirst;
  for (;;) {
    WaitLink(ctx, deadline, [&f] {
      return f.pollRequested.load(std::memory_order_acquire) == 0 || f.linkFailed.load() != 0;
    });
    if (f.statusReady.load()) break;
    if (f.linkFailed.load() || Clock::now() >= deadline || Abandoned(ctx)) return FailConnect(ctx);
    // A block without Z came back: ask again soon, and less often the
    // longer the instrument takes to fill its block, within the bound.
    const Clock::time_point again = std::min(Clock::now() + retry, deadline);
    retry = std::min(retry * 2, kConnectRetryMost);
    WaitLink(ctx, again, [&f] { return f.linkFailed.load() != 0; });
    if (Clock::now() >= deadline || Abandoned(ctx)) return FailConnect(ctx);
    RequestPoll(ctx);
  }
  if (f.linkFailed.load()) return FailConnect(ctx);

  // The second exchange starts at once, without waiting for the timer.
  RequestPoll(ctx);
  Call(ctx.hooks.seedViewShadows);
  return 0;
}

void PollTimerTick(LinkContext& ctx) {
  if (ctx.shutDown) return;
  LinkFlags& f = ctx.flags;
  if (f.pollRequested.load(std::memory_order_acquire)) return; // exchange still under way
  if (f.linkFailed.load()) {
    Shutdown(ctx, true);
    return;
  }
  if (f.statusReady.load()) {
    Call(ctx.hooks.refreshStatusView);
    RequestPoll(ctx);
  }
}

void Shutdown(LinkContext& ctx, bool failed) {
  if (ctx.shutDown) return;
  ctx.shutDown = true;
  Call(ctx.hooks.stopPollTimer);
  // The worker ends before the buffer goes and before any exit command, so
  // neither a poll nor a parse can follow.
  StopPollWorker(ctx);
  ReleaseDataBuffer(ctx.link);
  Call(ctx.hooks.releasePanel);
  Call(ctx.hooks.stopWorkers);
  // The drive is free for another program once nothing more will be sent,
  // and before a message that may stay on screen for a while.
  if (failed) {
    ctx.link.driveLock.Release();
    Call(ctx.hooks.reportFailure);
  } else {
    for (const char* text : {"Z", "l0", "a"}) {
      if (SendCommand(ctx.link, text) != 0) break;
    }
    ctx.link.driveLock.Release();
  }
  Call(ctx.hooks.closeWindow);
}
