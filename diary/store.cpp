#include "diary/store.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>

#include "diary/format.h"
#include "diary/testing.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

// File helpers. All of them run with the diary lock held.

void CloseLocked(DiaryState& d) {
  if (d.diaryFile != plat::kNoFile) plat::CloseFile(d.diaryFile);
  d.diaryFile = plat::kNoFile;
}

// No diary any more: nothing open, nothing to record into.
void ForgetLocked(DiaryState& d) {
  d.diaryReady = 0;
  CloseLocked(d);
  d.diaryPath.clear();
  d.recordCount = 0;
  d.tail = DiaryTail{};
}

Appended AppendLocked(DiaryState& d, const InstrumentStatus& st, int alarm) {
  Appended a;
  if (d.diaryFile == plat::kNoFile) return a;
  a.attempted = true;
  // A row that did not reach the file whole has already been taken back out.
  static_cast<AppendResult&>(a) = AppendRecord(d.diaryFile, d.recordCount, st, alarm, d.tail);
  d.recordCount = a.count;
  return a;
}

// Which of the two a write that could not be taken back left behind: a file
// the next choice takes and completes, or not.
DiaryChoice WhatWasLeft(plat::FileHandle f) {
  DiaryScan after;
  const bool usable = ScanDiaryFile(f, &after) && (after.content == DiaryContent::Unfinished ||
                                                   after.content == DiaryContent::Diary);
  return usable ? DiaryChoice::LeftUnfinished : DiaryChoice::LeftDamaged;
}

// Writes the device-title row when the last one differs from the title; the
// file is put back as it was when that write fails. *size becomes the size
// of the file once the row is in.
DiaryChoice EnsureTitleRow(plat::FileHandle f, const DiaryScan& scan, const std::string& title,
                           long long* size) {
  *size = scan.size;
  if (scan.hasTitle && scan.lastTitle == EscapeTitle(title)) return DiaryChoice::Ok;
  const long long at = *size - kClosingTagsLen; // the only "</table>"
  const std::string row = TitleRowWithClosing(title);
  switch (WriteWholeOrPutBack(f, at, row, *size, ShortWrite::CarriesOn)) {
    case PutBack::Written: break;
    case PutBack::Restored: return DiaryChoice::CannotPrepare;
    case PutBack::Damaged: return WhatWasLeft(f);
  }
  *size = at + static_cast<long long>(row.size());
  return DiaryChoice::Ok;
}

// Writes a new diary into an empty file and its title row.
DiaryChoice PrepareNew(DiaryState& d, plat::FileHandle f, int language, const std::string& title) {
  if (!WriteDiaryHeader(f, language)) {
    // It was empty; leave it so, or say what stays in it.
    return plat::Truncate(f, 0) ? DiaryChoice::CannotPrepare : WhatWasLeft(f);
  }
  // Only what was just written is read back, to be sure it is a diary.
  DiaryScan fresh;
  if (!ScanDiaryFile(f, &fresh) || fresh.content != DiaryContent::Diary)
    return plat::Truncate(f, 0) ? DiaryChoice::CannotPrepare : WhatWasLeft(f);
  const DiaryChoice titled = EnsureTitleRow(f, fresh, title, &d.tail.size);
  // The title row was taken back: so is the header of a file that was empty.
  if (titled == DiaryChoice::CannotPrepare && !plat::Truncate(f, 0)) return WhatWasLeft(f);
  return titled;
}

// The choice of a file with the lock held. On success the file is open and
// counted; otherwise the caller forgets it.
DiaryChoice PrepareLocked(DiaryState& d, const std::string& path, int language,
                          const std::string& title, int32_t* count) {
  d.tail = DiaryTail{};
  const plat::FileHandle f = plat::OpenFile(path, plat::OpenKind::DiaryReadWrite);
  if (f == plat::kNoFile) return DiaryChoice::CannotOpen;
  d.diaryFile = f;

  DiaryScan scan;
  if (!ScanDiaryFile(f, &scan)) return DiaryChoice::CannotRead;
  *count = 0;
  switch (scan.content) {
    case DiaryContent::Foreign: return DiaryChoice::NotADiary;
    case DiaryContent::Empty: return PrepareNew(d, f, language, title);
    case DiaryContent::Unfinished:
      // A write of this program's own that could neither finish nor be taken
      // back: the front of a new diary is begun again, a torn piece after
      // whole rows gives way to the closing tags. Until that works the file
      // is left as it is.
      if (scan.goodSize == 0) {
        if (!plat::Truncate(f, 0)) return DiaryChoice::CannotPrepare;
        return PrepareNew(d, f, language, title);
      }
      if (!RestoreClosingTags(f, scan.goodSize)) return WhatWasLeft(f);
      scan.size = scan.goodSize;
      *count = scan.records;
      return EnsureTitleRow(f, scan, title, &d.tail.size);
    case DiaryContent::Diary:
      *count = scan.records;
      return EnsureTitleRow(f, scan, title, &d.tail.size);
  }
  return DiaryChoice::NotADiary;
}

} // namespace

// ---------------------------------------------------------------------------

DiaryChoice OpenDiary(DiaryState& d, const std::string& utf8Path, int language,
                      const std::string& deviceTitle, int32_t* count) {
  int32_t n = 0;
  DiaryChoice result;
  {
    std::lock_guard<std::mutex> g(d.lock);
    ForgetLocked(d); // the previous diary, if any
    d.diaryPath = utf8Path;
    result = PrepareLocked(d, utf8Path, language, deviceTitle, &n);
    if (result == DiaryChoice::Ok) {
      d.recordCount = n;
      d.failureReported = 0;
      d.diaryReady = 1;
    } else {
      ForgetLocked(d);
    }
  }
  *count = n;
  if (result == DiaryChoice::Ok) WakeDiaryWorker(d); // a diary to record into
  return result;
}

Appended AppendNow(DiaryState& d) {
  // One reading of the values, taken before the lock so that the status lock
  // is never taken inside the diary's.
  const InstrumentStatus st = d.hooks.status ? d.hooks.status() : InstrumentStatus{};
  const int alarm = d.hooks.alarmActive ? d.hooks.alarmActive() : 0;
  std::lock_guard<std::mutex> g(d.lock);
  return AppendLocked(d, st, alarm);
}

bool NoteAppend(DiaryState& d, bool written) {
  if (written) {
    d.failureReported = 0;
    return false;
  }
  return d.failureReported.exchange(1) == 0;
}

ClearOutcome ClearDiaryFile(DiaryState& d, int language, std::string* utf8Path) {
  std::lock_guard<std::mutex> g(d.lock);
  *utf8Path = d.diaryPath;
  if (d.diaryFile == plat::kNoFile) return ClearOutcome::Closed;
  // A failed cut leaves the records there and still counted.
  if (!plat::Truncate(d.diaryFile, 0)) return ClearOutcome::Unchanged;
  if (!WriteDiaryHeader(d.diaryFile, language)) {
    // A partial header is no diary: leave the file empty and stop using it,
    // or say what stays in it.
    ClearOutcome out = ClearOutcome::Emptied;
    if (!plat::Truncate(d.diaryFile, 0))
      out = WhatWasLeft(d.diaryFile) == DiaryChoice::LeftUnfinished
                ? ClearOutcome::EmptiedUnfinished
                : ClearOutcome::EmptiedDamaged;
    ForgetLocked(d);
    return out;
  }
  d.recordCount = 0;
  d.tail = DiaryTail{static_cast<long long>(EmptyDiary(language).size()), false};
  d.failureReported = 0;
  return ClearOutcome::Done;
}

std::string CurrentPath(DiaryState& d) {
  std::lock_guard<std::mutex> g(d.lock);
  return d.diaryPath;
}

bool DiaryOpen(DiaryState& d) {
  std::lock_guard<std::mutex> g(d.lock);
  return d.diaryFile != plat::kNoFile;
}

bool OpenCount(DiaryState& d, int32_t* count) {
  std::lock_guard<std::mutex> g(d.lock);
  *count = d.recordCount;
  return d.diaryFile != plat::kNoFile;
}

void CloseDiaryFile(DiaryState& d) {
  std::lock_guard<std::mutex> g(d.lock);
  d.diaryReady = 0;
  CloseLocked(d);
}

bool StartDiaryWorker(DiaryState& d) {
  if (d.workerStarted) return true;
  d.stopRequested = 0;
  if (!plat::StartThread(d.worker, [&d] { DiaryWorkerLoop(d); })) return false;
  d.workerStarted = true;
  return true;
}

void StopDiaryWorker(DiaryState& d) {
  d.stopRequested = 1;
  WakeDiaryWorker(d);
  if (d.worker.joinable()) d.worker.join();
  d.workerStarted = false;
}

void WakeDiaryWorker(DiaryState& d) {
  {
    std::lock_guard<std::mutex> g(d.wakeLock);
    ++d.changes;
  }
  d.wake.notify_all();
}

namespace {

void Notify(DiaryState& d, DiaryEvent ev) {
  if (d.hooks.notify) d.hooks.notify(ev);
}

std::atomic<DiaryWorkerProbe*> g_probe{nullptr};

DiaryWorkerProbe* ProbeOf(const DiaryState& d) {
  DiaryWorkerProbe* p = g_probe.load();
  return p && p->diary == &d ? p : nullptr;
}

} // namespace

void SetDiaryWorkerProbe(DiaryWorkerProbe* probe) { g_probe = probe; }

// The worker touches no window: the UI thread keeps `period` and
// `secondsLeft` up to date from field 40001 and wakes it on every change, and
// the worker hands the count and failures back as events. It never holds its
// wake lock while it writes (the write takes the diary's lock).
void DiaryWorkerLoop(DiaryState& d) {
  std::unique_lock<std::mutex> lk(d.wakeLock);
  while (!d.stopRequested) {
    const long seen = d.changes;
    DiaryWorkerProbe* probe = ProbeOf(d);
    if (probe) probe->changesSeen = seen;
    d.secondsLeft = d.period.load();
    if (d.secondsLeft == 0 || !d.autoRecordOn || !d.diaryReady) {
      // Nothing due: asleep until something changes.
      if (probe) ++probe->looks;
      d.wake.wait(lk, [&] { return d.stopRequested || d.changes != seen; });
      continue;
    }
    lk.unlock();
    const Appended a = AppendNow(d);
    if (a.attempted) {
      if (NoteAppend(d, a.written)) Notify(d, DiaryEvent::WriteFailed);
      if (a.written) Notify(d, DiaryEvent::CountChanged);
    }
    lk.lock();
    // Whole seconds; a stop request or a wait cut to 0 from the UI ends them
    // at once (both wake the worker).
    while (!d.stopRequested && d.secondsLeft != 0) {
      if (d.wake.wait_for(lk, std::chrono::seconds(1),
                          [&] { return d.stopRequested || d.secondsLeft == 0; }))
        break;
      uint32_t left = d.secondsLeft.load();
      while (left > 0 && !d.secondsLeft.compare_exchange_weak(left, left - 1)) {
      }
    }
  }
}
