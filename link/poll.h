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
  std::function<void()> seedViewShadows;   // after the first complete block
  std::function<void()> refreshStatusView; // on a tick with a new block
  std::function<void()> stopTimer;         // first in Shutdown: no tick after it
  std::function<void()> releasePanel;      // in Shutdown
  std::function<void()> stopWorkers;       // in Shutdown, before the window closes
  std::function<void()> reportNoDevice;    // in Shutdown after a failure ("No connected device")
  std::function<void()> closeWindow;       // last in Shutdown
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
void PollTimerTick(LinkContext& ctx);
void Shutdown(LinkContext& ctx, bool failed);

