// The local diary as a store: the chosen file, its count, the device-title
// row, records, clearing and the periodic worker. It knows nothing of the
// window: it reads the instrument through DiaryHooks and hands the worker's
// news back through them, and its operations return what happened for the
// caller to show.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "diary/format.h"
#include "diary/scan.h"
#include "link/status.h"
#include "platform/files.h"

// What the worker hands to the program above it.
enum class DiaryEvent { CountChanged = 1, WriteFailed = 2 };

struct DiaryHooks {
  std::function<InstrumentStatus()> status; // one consistent reading of the instrument
  std::function<int()> alarmActive; // the alarm state the record is coloured by
  std::function<void(DiaryEvent)> notify; // called on the worker thread; must not block
};

struct DiaryState {
  std::mutex lock; // guards diaryFile, diaryPath, recordCount and every write on the file
  plat::FileHandle diaryFile = plat::kNoFile;
  std::string diaryPath; // UTF-8
  int32_t recordCount = 0;
  DiaryTail
      tail; // the good size of diaryFile, and whether a failed put-back left it to be repaired
  std::atomic<int> diaryReady{0};
  std::atomic<int> autoRecordOn{0};
  std::atomic<int> crossingRecordOn{0};
  std::atomic<uint32_t> period{60}; // field 40001 as the UI thread last read it
  std::atomic<uint32_t> secondsLeft{0}; // the current wait
  std::atomic<int> stopRequested{0};
  std::atomic<int> failureReported{
      0}; // inside a streak of failed appends, already shown to the user
  // The worker sleeps until one of its conditions may have changed: the tick
  // of 40002, the period, a new diary, a wait cut short, the stop flag. Each
  // such change calls WakeDiaryWorker, which counts it in `changes`.
  std::mutex wakeLock;
  std::condition_variable wake;
  long changes = 0; // guarded by wakeLock
  std::thread worker;
  bool workerStarted = false;
  DiaryHooks hooks;
};

// The choice of a file. The previous diary is forgotten first; on Ok the
// file is open, counted and ends with a title row for deviceTitle
// (windows-1251); otherwise nothing is left open.
// CannotPrepare leaves the file as it was; LeftUnfinished and LeftDamaged
// say that a write failed halfway and could not be taken back: the file ends
// in a piece this program wrote, which the next choice completes
// (LeftUnfinished), or the file could not be read back to be sure of that.
enum class DiaryChoice {
  Ok,
  CannotOpen,
  CannotRead,
  NotADiary,
  CannotPrepare,
  LeftUnfinished,
  LeftDamaged
};
[[nodiscard]] DiaryChoice OpenDiary(DiaryState& d, const std::string& utf8Path, int language,
                                    const std::string& deviceTitle, int32_t* count);

// One record appended now, with the lock held for the write: the append's
// result, when a diary was open to append to.
struct Appended : AppendResult {
  bool attempted = false; // a diary was open
};
[[nodiscard]] Appended AppendNow(DiaryState& d);
// Streak bookkeeping: true when this failure is the first of its streak and
// so must be reported.
[[nodiscard]] bool NoteAppend(DiaryState& d, bool written);

enum class ClearOutcome {
  Done, // the file holds an empty diary, count 0
  Unchanged, // nothing was changed: the records are still there and counted
  Emptied, // the file was emptied but its header could not be written; the diary is forgotten
  EmptiedUnfinished, // the same, but the front of the header stays in it: the next choice completes it
  EmptiedDamaged, // the same, with a front too short to be told from foreign bytes
  Closed, // no diary was open
};
[[nodiscard]] ClearOutcome ClearDiaryFile(DiaryState& d, int language, std::string* utf8Path);

std::string CurrentPath(DiaryState& d);
bool DiaryOpen(DiaryState& d);
// The count of the open diary; false when none is open.
bool OpenCount(DiaryState& d, int32_t* count);
// Closes the file; nothing more is recorded (the path stays for messages).
void CloseDiaryFile(DiaryState& d);

// The periodic worker. False when the thread could not be started.
bool StartDiaryWorker(DiaryState& d);
void StopDiaryWorker(DiaryState& d); // sets the stop flag and joins
// After a change of what the worker looks at (see DiaryState::wake).
void WakeDiaryWorker(DiaryState& d);
void DiaryWorkerLoop(DiaryState& d);
