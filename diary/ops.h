// The local diary's operations: choose, write, clear, open, the periodic
// worker and the threshold-crossing record.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/files.h"
#include "platform/window.h"

struct AppContext;

struct DiaryState {
  std::mutex lock; // guards diaryFile, diaryPath, recordCount and every write on the file
  plat::FileHandle diaryFile = plat::kNoFile;
  std::string diaryPath; // UTF-8
  int32_t recordCount = 0;
  std::atomic<int> diaryReady{0};
  std::atomic<int> autoRecordOn{0};
  std::atomic<int> crossingRecordOn{0};
  std::atomic<uint32_t> period{60};      // field 40001 as the UI thread last read it
  std::atomic<uint32_t> secondsLeft{0};  // the current wait
  std::atomic<int> stopRequested{0};
  std::atomic<int> failureReported{0};   // inside a streak of failed appends, already shown to the user
  std::thread worker;
  bool workerStarted = false;
};

// What a chosen file holds, as far as appending to it is concerned.
enum class DiaryContent {
  Empty,    // a new diary is written into it
  Diary,    // one "</table>", ending in the closing tags, made by this program
  Foreign,  // anything else: never modified
};
DiaryContent ClassifyDiary(std::string_view content);
int32_t CountRecords(std::string_view content);
// The text of the last device-title row, or false when there is none.
bool LastTitleText(std::string_view content, std::string* out);

void ChooseDiary(AppContext& ctx);
void RecordNow(AppContext& ctx);
void ClearDiary(AppContext& ctx);
void OpenDiaryInViewer(AppContext& ctx);
void RecordOnCrossing(AppContext& ctx);
void CloseDiary(AppContext& ctx);

void StartAutoRecordWorker(AppContext& ctx);
void StopAutoRecordWorker(AppContext& ctx); // sets the stop flag and joins
void AutoRecordWorkerLoop(AppContext& ctx);

// WM_COMMAND of the diary group; false for ids that are not the group's.
bool HandleDiaryCommand(AppContext& ctx, int id, int code);
// Events the worker handed to the UI thread.
void OnDiaryUiEvent(AppContext& ctx, plat::UiEvent ev);
// Set-up state of the group (40001 "60" disabled, buttons disabled ...).
void PrepareDiaryControls(AppContext& ctx);
