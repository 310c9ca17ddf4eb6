// The poll worker, the window's poll tick, connection and the single exit path.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "link/status.h"
#include "link/transport.h"

// The flags are read without a lock; every change a waiter may be waiting
// for is made under `m` and announced on `changed` (RequestPoll, StopPolling,
// the worker's end of an exchange), so a wait is a wait on the event.
struct LinkFlags {
  std::atomic<int> pollRequested{0};
  std::atomic<int> statusReady{0};
  std::atomic<int> linkFailed{0};
  std::atomic<int> stopRequested{0};
  std::mutex m;
  std::condition_variable changed;
};

// Bound of the connection wait: a drive that never delivers a complete block
// counts as no instrument after this long.
inline constexpr std::chrono::milliseconds kConnectWait{5000};
// A block without Z at the connection is asked for again after the first of
// these, then after twice as long each time, up to the second: a block
// that comes back within milliseconds is taken then, a slow instrument is
// not asked more often than every 100 ms.
inline constexpr std::chrono::milliseconds kConnectRetryFirst{2};
inline constexpr std::chrono::milliseconds kConnectRetryMost{100};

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
  // A terminal program's own reason to stop waiting for the instrument (the
  // user's interrupt): the connection then fails at once. Called under the
  // flags' lock; whoever makes it true calls WakeLink.
  std::function<bool()> abandonWait;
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
// Sets the stop flag, wakes the worker and joins it (it ends after the
// exchange under way, if any).
void StopPollWorker(LinkContext& ctx);
// Asks the worker for an exchange and wakes it.
void RequestPoll(LinkContext& ctx);
// Wakes whoever waits on the link (the worker, a program waiting for an
// exchange), to look at what changed outside the flags: an interrupt.
void WakeLink(LinkContext& ctx);
// Waits until done() holds, the worker stopped, the wait was abandoned or
// the deadline passed; gives done(). done() is evaluated under the flags' lock.
bool WaitLink(LinkContext& ctx, std::chrono::steady_clock::time_point deadline,
              const std::function<bool()>& done);
[[nodiscard]] int ConnectInstrument(LinkContext& ctx);
// ConnectInstrument after its scan, for a drive already locked and probed:
// starts the worker and waits, bounded, for the first complete block.
[[nodiscard]] int ConnectProbedDrive(LinkContext& ctx);
void PollTimerTick(LinkContext& ctx);
void Shutdown(LinkContext& ctx, bool failed);
