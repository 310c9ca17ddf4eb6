// The poll worker, the window's poll tick, connection and the single exit path.
#pragma once
#include <atomic>
#include <functional>
#include <thread>

#include "link/status.h"
#include "link/transport.h"

struct LinkFlags {
  std::atomic<int> pollRequested{0};
  std::atomic<int> statusReady{0};
  std::atomic<int> linkFailed{0};
  std::atomic<int> stopRequested{0};
};

// Bound of the connection wait: a drive that never delivers a complete block
// counts as no instrument after this many 100 ms steps.
inline constexpr int kConnectWaitSteps = 50;

struct PollWorker {
  std::thread thread;
  bool started = false;
};

// What the lifecycle needs from the program above it (the window, or a
// terminal program), so it runs without one. Shutdown calls them in the
// order listed: timer, panel, workers, then the message or the exit
// sequence, then closeWindow.
struct LifecycleHooks {
  std::function<void()> seedViewShadows; // after the first complete block
  std::function<void()> refreshStatusView; // on a tick with a new block
  std::function<void()> releasePanel; // in Shutdown
  std::function<void()> stopWorkers; // in Shutdown, before the window closes
  // The window's own part of the exit path; a program without a window
  // leaves them empty and reads the outcome from the flags.
  std::function<void()> stopPollTimer; // first in Shutdown
  std::function<void()> reportFailure; // Shutdown with failed set, in place of the exit sequence
  std::function<void()> closeWindow; // last in Shutdown
};

struct LinkContext {
  ExchangeLink link;
  LinkFlags flags;
  StatusCell status;
  PollWorker worker;
  LifecycleHooks hooks;
  bool shutDown = false; // Shutdown ran; later calls do nothing
};

void PollWorkerLoop(LinkContext& ctx);
int ConnectInstrument(LinkContext& ctx);
// ConnectInstrument after its scan, for a drive already locked and probed:
// starts the worker and waits, bounded, for the first complete block.
int ConnectProbedDrive(LinkContext& ctx);
void PollTimerTick(LinkContext& ctx);
void Shutdown(LinkContext& ctx, bool failed);
