// Hooks for the tests, apart from the diary store's API (store.h): no
// product code calls them. The periodic worker honours them, so a test can
// tell a worker that sleeps until something changes from one that keeps
// waking up.
#pragma once
#include <atomic>

struct DiaryState;

// What the periodic worker of one diary did while it had nothing due.
struct DiaryWorkerProbe {
  explicit DiaryWorkerProbe(const DiaryState& d) : diary(&d) {}
  const DiaryState* const diary; // the worker counted: only this diary's
  std::atomic<long> looks{0}; // how often it looked at its conditions
  std::atomic<long> changesSeen{0}; // the last change (WakeDiaryWorker) it looked at
};

// From now on the worker of probe->diary counts into probe (nullptr: no
// worker counts). One probe at a time; it must outlive the worker or be
// taken away first.
void SetDiaryWorkerProbe(DiaryWorkerProbe* probe);
