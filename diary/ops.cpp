#include "diary/ops.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>

#include "diary/format.h"
#include "platform/clock.h"
#include "platform/common/strformat.h"
#include "ui/app.h"
#include "ui/controls.h"
#include "ui/texts.h"
#include "ui/window_logic.h"

namespace {

// A file that does not start like every diary this program writes was made
// by someone else and is left alone.
constexpr std::string_view kDiaryPrefix = kDiaryHeadStart;
constexpr std::string_view kTableEnd = "</table>";
constexpr std::string_view kTitleMark = "<p>";
constexpr std::string_view kNormal = kNormalOpener;
constexpr std::string_view kAlarm = kAlarmOpener;
constexpr std::string_view kClosing{kClosingTags, static_cast<std::size_t>(kClosingTagsLen)};

// Idle worker: how long between two looks at its conditions, and the slice of
// a one-second wait step after which the stop flag is looked at again.
constexpr int kIdlePauseMs = 50;
constexpr int kWaitSliceMs = 50;
constexpr int kSlicesPerSecond = 1000 / kWaitSliceMs;

// ---------------------------------------------------------------------------
// Messages of the diary's failures, in the window's language. "%s" is the
// file's path.
enum class Msg { CannotOpen, CannotRead, NotADiary, CannotPrepare, WriteFailed, ClearUnchanged, ClearEmptied };

struct MsgText {
  const char* russian; // UTF-8 here, converted when shown
  const char* english;
};

constexpr MsgText kMessages[] = {
    // CannotOpen
    {"Не удалось открыть файл «%s» для чтения и записи (он занят другой программой, "
     "доступен только для чтения или нет прав доступа). Журнал не выбран.",
     "The file \"%s\" cannot be opened for reading and writing (it is in use by another "
     "program, read-only, or access is denied). No diary is chosen."},
    // CannotRead
    {"Не удалось прочитать файл «%s». Файл не изменён. Журнал не выбран.",
     "The file \"%s\" could not be read. The file has not been changed. No diary is chosen."},
    // NotADiary
    {"Файл «%s» не является журналом этой программы или повреждён. Файл не изменён. "
     "Выберите новый файл или журнал, созданный этой программой.",
     "The file \"%s\" is not a diary made by this program, or it is damaged. The file has not "
     "been changed. Choose a new file or a diary made by this program."},
    // CannotPrepare
    {"Не удалось записать в файл «%s» (диск заполнен или защищён от записи). "
     "Файл оставлен без изменений. Журнал не выбран.",
     "The file \"%s\" could not be written (the disk is full or write-protected). The file has "
     "been left as it was. No diary is chosen."},
    // WriteFailed
    {"Не удалось записать запись в журнал «%s» (диск заполнен или недоступен). Запись не "
     "сохранена и не учтена. Записи продолжатся, как только запись в файл снова станет возможной.",
     "A record could not be written to the diary \"%s\" (the disk is full or unavailable). The "
     "record was not saved and is not counted. Records resume as soon as the file can be "
     "written again."},
    // ClearUnchanged
    {"Не удалось очистить журнал «%s». Журнал не изменён.",
     "The diary \"%s\" could not be cleared. The diary has not been changed."},
    // ClearEmptied
    {"Журнал «%s» очищен, но его заголовок не удалось записать (диск заполнен или защищён от "
     "записи). Файл оставлен пустым и больше не используется; выберите его снова, когда запись "
     "станет возможной.",
     "The diary \"%s\" was emptied, but its header could not be written (the disk is full or "
     "write-protected). The file is left empty and is no longer used; choose it again once it "
     "can be written."},
};

int Language(AppContext& ctx) { return ctx.link.status.Snapshot().language; }

void ShowProblem(AppContext& ctx, Msg m, const std::string& utf8Path) {
  const int language = Language(ctx);
  const MsgText& t = kMessages[static_cast<int>(m)];
  std::string text = language == 0 ? t.russian : t.english;
  // Spliced by hand: a "%" in the path is plain text.
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, utf8Path);
  plat::ShowMessage(Utf8ToCp1251(text), GetUiText(15, language), plat::BoxKind::WarningOk);
}

// ---------------------------------------------------------------------------
// Searching a possibly large diary.

std::size_t CountOf(std::string_view content, std::string_view needle, std::size_t limit) {
  std::size_t n = 0;
  const std::boyer_moore_horspool_searcher<const char*> s(needle.data(), needle.data() + needle.size());
  const char* p = content.data();
  const char* end = content.data() + content.size();
  while (n < limit) {
    auto hit = s(p, end);
    if (hit.first == end) break;
    ++n;
    p = hit.first + 1;
  }
  return n;
}

void ShowCount(int32_t n) { plat::SetItemText(kIdRecordCount, StrFormat("%d", static_cast<int>(n))); }

// ---------------------------------------------------------------------------
// File helpers. All of them run with the diary lock held.

bool WriteAll(plat::FileHandle f, long long at, std::string_view data) {
  while (!data.empty()) {
    long long n = plat::WriteAt(f, at, data.data(), data.size());
    if (n <= 0) return false;
    at += n;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads [0, size) into zero-filled pages one byte longer than the file.
struct Content {
  char* data = nullptr;
  std::size_t size = 0;
  std::size_t alloc = 0;
  std::string_view view() const { return {data, size}; }
  ~Content() {
    if (data) plat::FreePages(data, alloc);
  }
};

bool ReadWhole(plat::FileHandle f, Content& c) {
  const long long size = plat::FileSize(f);
  if (size < 0) return false;
  c.size = static_cast<std::size_t>(size);
  c.alloc = c.size + 1;
  c.data = static_cast<char*>(plat::AllocPages(c.alloc));
  if (!c.data) return false;
  std::size_t got = 0;
  while (got < c.size) {
    long long n = plat::ReadAt(f, static_cast<long long>(got), c.data + got, c.size - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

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
}

void ClearDiaryFields() {
  plat::SetItemText(kIdDiaryPath, "");
  plat::SetItemText(kIdRecordCount, "");
}

// One append with the lock held, the count taken from its result.
struct Appended {
  bool attempted = false; // a diary was open
  bool written = false;
  int32_t count = 0;
};

Appended AppendNow(AppContext& ctx) {
  // One reading of the values, taken before the lock so that the status lock
  // is never taken inside the diary's.
  const InstrumentStatus st = ctx.link.status.Snapshot();
  const int alarm = ctx.alarm.alarmActive.load();
  DiaryState& d = ctx.diary;
  Appended a;
  std::lock_guard<std::mutex> g(d.lock);
  if (d.diaryFile == plat::kNoFile) return a;
  a.attempted = true;
  // A row that did not reach the file whole has already been taken back out.
  const AppendResult r = AppendRecord(d.diaryFile, d.recordCount, st, alarm);
  d.recordCount = r.count;
  a.written = r.written;
  a.count = r.count;
  return a;
}

// Streak bookkeeping: true when this failure is the first of its streak and
// so must be reported.
bool NoteAppend(DiaryState& d, bool written) {
  if (written) {
    d.failureReported = 0;
    return false;
  }
  return d.failureReported.exchange(1) == 0;
}

std::string CurrentPath(DiaryState& d) {
  std::lock_guard<std::mutex> g(d.lock);
  return d.diaryPath;
}

bool DiaryOpen(DiaryState& d) {
  std::lock_guard<std::mutex> g(d.lock);
  return d.diaryFile != plat::kNoFile;
}

// UI thread: the count after an append, and the message when it failed.
void AfterUiAppend(AppContext& ctx, const Appended& a) {
  if (!a.attempted) return;
  ShowCount(a.count);
  if (NoteAppend(ctx.diary, a.written)) ShowProblem(ctx, Msg::WriteFailed, CurrentPath(ctx.diary));
}

// Like GetDlgItemInt for an unsigned number without a success flag.
uint32_t FieldNumber(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  uint64_t v = 0;
  bool digits = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    if (v > 0xFFFFFFFFull) return 0;
    digits = true;
  }
  return digits ? static_cast<uint32_t>(v) : 0;
}

uint32_t PeriodField() { return FieldNumber(plat::GetItemText(kIdPeriod, 256)); }

enum class Prepared { Ok, CannotOpen, CannotRead, NotADiary, CannotPrepare };

Msg MessageFor(Prepared p) {
  switch (p) {
    case Prepared::CannotOpen: return Msg::CannotOpen;
    case Prepared::CannotRead: return Msg::CannotRead;
    case Prepared::NotADiary: return Msg::NotADiary;
    default: return Msg::CannotPrepare;
  }
}

// Writes the device-title row when the last one differs from the title; the
// file is put back as it was when that write fails.
bool EnsureTitleRow(plat::FileHandle f, std::string_view content, const std::string& title) {
  std::string last;
  if (LastTitleText(content, &last) && last == EscapeTitle(title)) return true;
  const long long size = static_cast<long long>(content.size());
  const long long at = size - kClosingTagsLen; // the only "</table>"
  if (WriteAll(f, at, TitleRowWithClosing(title))) return true;
  RestoreClosingTags(f, size);
  return false;
}

// The choice of a file, steps after the dialog, with the lock held. On
// success the file is open and counted; otherwise nothing is left open.
Prepared PrepareLocked(AppContext& ctx, const std::string& path, int language, int32_t* count) {
  DiaryState& d = ctx.diary;
  const plat::FileHandle f = plat::OpenFile(path, plat::OpenKind::DiaryReadWrite);
  if (f == plat::kNoFile) return Prepared::CannotOpen;
  d.diaryFile = f;

  Content c;
  if (!ReadWhole(f, c)) return Prepared::CannotRead;
  switch (ClassifyDiary(c.view())) {
    case DiaryContent::Foreign:
      return Prepared::NotADiary;
    case DiaryContent::Empty: {
      if (!WriteDiaryHeader(f, language)) {
        plat::Truncate(f, 0); // it was empty; leave it so
        return Prepared::CannotPrepare;
      }
      // Only what was just written is read back, to be sure it is a diary.
      Content fresh;
      if (!ReadWhole(f, fresh) || ClassifyDiary(fresh.view()) != DiaryContent::Diary) {
        plat::Truncate(f, 0);
        return Prepared::CannotPrepare;
      }
      *count = 0;
      if (!EnsureTitleRow(f, fresh.view(), ctx.deviceTitle)) return Prepared::CannotPrepare;
      return Prepared::Ok;
    }
    case DiaryContent::Diary:
      *count = CountRecords(c.view());
      if (!EnsureTitleRow(f, c.view(), ctx.deviceTitle)) return Prepared::CannotPrepare;
      return Prepared::Ok;
  }
  return Prepared::NotADiary;
}

void SleepUnlessStopped(DiaryState& d, int ms) {
  if (!d.stopRequested) plat::SleepMs(ms);
}

} // namespace

// ---------------------------------------------------------------------------

DiaryContent ClassifyDiary(std::string_view content) {
  if (content.empty()) return DiaryContent::Empty;
  if (content.size() < kDiaryPrefix.size() + kClosing.size()) return DiaryContent::Foreign;
  if (content.substr(0, kDiaryPrefix.size()) != kDiaryPrefix) return DiaryContent::Foreign;
  if (content.substr(content.size() - kClosing.size()) != kClosing) return DiaryContent::Foreign;
  if (CountOf(content, kTableEnd, 2) != 1) return DiaryContent::Foreign;
  return DiaryContent::Diary;
}

int32_t CountRecords(std::string_view content) {
  // The long openers let the search skip most of a large diary.
  const std::size_t n = CountOf(content, kNormal, SIZE_MAX) + CountOf(content, kAlarm, SIZE_MAX);
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

bool LastTitleText(std::string_view content, std::string* out) {
  // Backwards, testing the rare "p" first: the last title row is usually
  // far from the end of a large diary.
  if (content.size() < kTitleMark.size()) return false;
  std::size_t at = content.size() - kTitleMark.size() + 1;
  for (;;) {
    if (at == 0) return false;
    --at;
    if (content[at + 1] == 'p' && content[at] == '<' && content[at + 2] == '>') break;
  }
  const std::size_t from = at + kTitleMark.size();
  const std::size_t to = content.find('<', from);
  out->assign(content.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
  return true;
}

void ChooseDiary(AppContext& ctx) {
  std::string path;
  if (!plat::ChooseDiaryFile(path)) return; // cancelled: everything stays as it was
  DiaryState& d = ctx.diary;
  const int language = Language(ctx);
  Prepared result;
  int32_t count = 0;
  {
    std::lock_guard<std::mutex> g(d.lock);
    ForgetLocked(d); // the previous diary, if any
    d.diaryPath = path;
    result = PrepareLocked(ctx, path, language, &count);
    if (result == Prepared::Ok) {
      d.recordCount = count;
      d.failureReported = 0;
      d.diaryReady = 1;
    } else {
      ForgetLocked(d);
    }
  }
  if (result != Prepared::Ok) {
    ClearDiaryFields();
    ShowProblem(ctx, MessageFor(result), path);
    return;
  }
  plat::EnableItem(kIdDiaryClear, true);
  plat::EnableItem(kIdDiaryWrite, true);
  plat::EnableItem(kIdDiaryOpen, true);
  ShowCount(count);
  plat::SetItemTextUtf8(kIdDiaryPath, path);
}

void RecordNow(AppContext& ctx) { AfterUiAppend(ctx, AppendNow(ctx)); }

void ClearDiary(AppContext& ctx) {
  DiaryState& d = ctx.diary;
  if (!DiaryOpen(d)) return;
  const int answer = plat::ShowMessage(fixedtext::ClearLocalDiaryQuestion(), fixedtext::ConfirmCaption(0),
                                       plat::BoxKind::InfoYesNo);
  if (answer != plat::kAnswerYes) return;
  const int language = Language(ctx);
  enum { Done, Unchanged, Emptied, Closed } outcome = Done;
  std::string path;
  {
    std::lock_guard<std::mutex> g(d.lock);
    path = d.diaryPath;
    if (d.diaryFile == plat::kNoFile) {
      outcome = Closed;
    } else if (!plat::Truncate(d.diaryFile, 0)) {
      outcome = Unchanged; // the records are still there and still counted
    } else if (!WriteDiaryHeader(d.diaryFile, language)) {
      // A partial header is no diary: leave the file empty and stop using it.
      plat::Truncate(d.diaryFile, 0);
      ForgetLocked(d);
      outcome = Emptied;
    } else {
      d.recordCount = 0;
      d.failureReported = 0;
    }
  }
  switch (outcome) {
    case Done: ShowCount(0); break;
    case Unchanged: ShowProblem(ctx, Msg::ClearUnchanged, path); break;
    case Emptied:
      ClearDiaryFields();
      ShowProblem(ctx, Msg::ClearEmptied, path);
      break;
    case Closed: break;
  }
}

void OpenDiaryInViewer(AppContext& ctx) {
  DiaryState& d = ctx.diary;
  std::string path;
  bool open;
  {
    std::lock_guard<std::mutex> g(d.lock);
    open = d.diaryFile != plat::kNoFile;
    path = d.diaryPath;
  }
  if (open) plat::OpenInViewer(path);
  else plat::ShowMessage(fixedtext::NoDiaryChosen(), "", plat::BoxKind::PlainOk);
}

void RecordOnCrossing(AppContext& ctx) {
  DiaryState& d = ctx.diary;
  if (!ctx.alarm.alarmChanged || !d.crossingRecordOn || !DiaryOpen(d)) return;
  const Appended a = AppendNow(ctx);
  // A crossing that did not reach the file stays pending and is written by a
  // later refresh once writing works again.
  if (a.attempted && a.written) ctx.alarm.alarmChanged = 0;
  AfterUiAppend(ctx, a);
}

void CloseDiary(AppContext& ctx) {
  DiaryState& d = ctx.diary;
  std::lock_guard<std::mutex> g(d.lock);
  d.diaryReady = 0;
  CloseLocked(d);
}

void StartAutoRecordWorker(AppContext& ctx) {
  DiaryState& d = ctx.diary;
  if (d.workerStarted) return;
  d.stopRequested = 0;
  d.worker = std::thread([&ctx] { AutoRecordWorkerLoop(ctx); });
  d.workerStarted = true;
}

void StopAutoRecordWorker(AppContext& ctx) {
  DiaryState& d = ctx.diary;
  d.stopRequested = 1;
  if (d.worker.joinable()) d.worker.join();
  d.workerStarted = false;
}

// The worker touches no window: the UI thread keeps `period` and
// `secondsLeft` up to date from field 40001, and the worker hands the count
// and failures back as events.
void AutoRecordWorkerLoop(AppContext& ctx) {
  DiaryState& d = ctx.diary;
  while (!d.stopRequested) {
    d.secondsLeft = d.period.load();
    if (d.secondsLeft == 0 || !d.autoRecordOn || !d.diaryReady) {
      SleepUnlessStopped(d, kIdlePauseMs);
      continue;
    }
    const Appended a = AppendNow(ctx);
    if (a.attempted) {
      if (NoteAppend(d, a.written)) plat::PostUiEvent(plat::UiEvent::DiaryWriteFailed);
      if (a.written) plat::PostUiEvent(plat::UiEvent::DiaryCountChanged);
    }
    // Whole seconds, each made of short sleeps so that a stop request or a
    // wait cut to 0 from the UI is seen at once.
    while (!d.stopRequested && d.secondsLeft != 0) {
      for (int i = 0; i < kSlicesPerSecond && !d.stopRequested && d.secondsLeft != 0; ++i)
        plat::SleepMs(kWaitSliceMs);
      uint32_t left = d.secondsLeft.load();
      while (left > 0 && !d.secondsLeft.compare_exchange_weak(left, left - 1)) {
      }
    }
  }
}

bool HandleDiaryCommand(AppContext& ctx, int id, int code) {
  DiaryState& d = ctx.diary;
  switch (id) {
    case kIdDiaryChoose: ChooseDiary(ctx); return true;
    case kIdDiaryWrite: RecordNow(ctx); return true;
    case kIdDiaryClear: ClearDiary(ctx); return true;
    case kIdDiaryOpen: OpenDiaryInViewer(ctx); return true;
    case kIdAutoRecord: {
      const bool on = plat::GetCheck(kIdAutoRecord);
      if (on) d.period = PeriodField(); // the field as it stands when records start
      d.autoRecordOn = on ? 1 : 0;
      plat::EnableItem(kIdPeriod, on);
      return true;
    }
    case kIdPeriod:
      if (code == kEnKillFocus) {
        const uint32_t n = PeriodField();
        d.period = n;
        d.secondsLeft = n;
      } else if (code == kEnChange) {
        d.period = PeriodField();
      }
      return true;
    case kIdCrossing: d.crossingRecordOn = plat::GetCheck(kIdCrossing) ? 1 : 0; return true;
    default: return false;
  }
}

void OnDiaryUiEvent(AppContext& ctx, plat::UiEvent ev) {
  DiaryState& d = ctx.diary;
  if (ev == plat::UiEvent::DiaryCountChanged) {
    bool open;
    int32_t count;
    {
      std::lock_guard<std::mutex> g(d.lock);
      open = d.diaryFile != plat::kNoFile;
      count = d.recordCount;
    }
    // A late event for a diary that has since been closed or refused shows nothing.
    if (open) ShowCount(count);
  } else if (ev == plat::UiEvent::DiaryWriteFailed) {
    ShowProblem(ctx, Msg::WriteFailed, CurrentPath(d));
  }
}

void PrepareDiaryControls(AppContext& ctx) {
  DiaryState& d = ctx.diary;
  d.period = 60;
  d.autoRecordOn = 0;
  d.crossingRecordOn = 0;
  plat::SetItemText(kIdPeriod, "60");
  plat::EnableItem(kIdPeriod, false);
  plat::SetCheck(kIdAutoRecord, false);
  plat::SetCheck(kIdCrossing, false);
  plat::EnableItem(kIdDiaryClear, false);
  plat::EnableItem(kIdDiaryWrite, false);
  plat::EnableItem(kIdDiaryOpen, false);
  plat::SetItemText(kIdDiaryPath, "");
  plat::SetItemText(kIdRecordCount, "");
}
