// The poll worker, the window's poll tick, the connection and the exit path.
#include "link/poll.h"

#include "link/commands.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

constexpr int kStepMs = 100;

void Call(const std::function<void()>& f) {
  if (f) f();
}

void StopWorker(LinkContext& ctx) {
  ctx.flags.stopRequested.store(1);
  if (ctx.worker.started) {
    if (ctx.worker.thread.joinable()) ctx.worker.thread.join();
    ctx.worker.started = false;
  }
}

// A failed connection leaves no thread behind, whether or not Shutdown follows.
int FailConnect(LinkContext& ctx) {
  StopWorker(ctx);
  return 1;
}

} // namespace

void PollWorkerLoop(LinkContext& ctx) {
  LinkFlags& f = ctx.flags;
  for (;;) {
    if (f.pollRequested.load(std::memory_order_acquire)) {
      if (PollExchange(ctx.link) != 0) {
        f.linkFailed.store(1);
      } else if (ctx.status.Parse(ctx.link.dataBuffer)) {
        f.statusReady.store(1);
      }
      // Release: the record and the flags above are visible before the
      // window can see the request cleared.
      f.pollRequested.store(0, std::memory_order_release);
    }
    plat::SleepMs(kStepMs);
    if (f.stopRequested.load()) return;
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
  f.pollRequested.store(1, std::memory_order_release);

  for (int step = 0;; ++step) {
    const int pending = f.pollRequested.load(std::memory_order_acquire);
    if (f.statusReady.load()) break;
    if (f.linkFailed.load()) return FailConnect(ctx);
    if (step >= kConnectWaitSteps) return FailConnect(ctx);
    // A block without Z came back: ask again, so an instrument that is merely
    // slow to fill its block still connects within the bound.
    if (!pending) f.pollRequested.store(1, std::memory_order_release);
    plat::SleepMs(kStepMs);
  }
  if (f.linkFailed.load()) return FailConnect(ctx);

  // The second exchange starts at once, without waiting for the timer.
  f.pollRequested.store(1, std::memory_order_release);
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
    f.pollRequested.store(1, std::memory_order_release);
  }
}

void Shutdown(LinkContext& ctx, bool failed) {
  if (ctx.shutDown) return;
  ctx.shutDown = true;
  Call(ctx.hooks.stopPollTimer);
  // The worker ends before the buffer goes and before any exit command, so
  // neither a poll nor a parse can follow.
  StopWorker(ctx);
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
