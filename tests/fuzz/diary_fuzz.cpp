// Any bytes at all can be in the file the user picks as the diary. The
// searches over the content must stay inside it and agree with a plain
// search; choosing the file must leave anything that is not our diary exactly
// as it was, and turn an empty file or one of our diaries into a diary that
// takes the next record in the right place with the right number.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "diary/format.h"
#include "diary/scan.h"
#include "link/mode.h"
#include "ui/diary_group.h"
#include "platform/clock.h"
#include "platform/fault.h"
#include "platform/testing.h"
#include "tests/fake/fake_window.h"
#include "tests/unit/diary/diary_oracle.h"
#include "tests/unit/reliability/diary_check.h"
#include "tests/unit/test_files.h"
#include "ui/app.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "diary_fuzz: %s\n", what);
    std::abort();
  }
}

std::size_t Naive(std::string_view s, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t p = s.find(needle); p != std::string_view::npos; p = s.find(needle, p + 1)) ++n;
  return n;
}

using testutil::ReadFile;

void WriteAll(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const std::string& DiaryPath() {
  static const testutil::TempDir folder{"diaryfuzz"}; // removed at exit
  static const std::string path = folder.str() + "/diary.html";
  return path;
}

// The searches alone, on an exact heap copy so ASan sees any read past it.
void Searches(std::string_view bytes) {
  std::unique_ptr<char[]> copy(new char[bytes.size() + 1]);
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  const std::string_view s(copy.get(), bytes.size());

  const DiaryContent kind = ClassifyDiary(s);
  const std::string_view closing(kClosingTags, kClosingTagsLen);
  if (kind == DiaryContent::Empty) Check(s.empty(), "non-empty content taken as empty");
  if (kind == DiaryContent::Diary) {
    Check(s.size() >= closing.size() && s.substr(s.size() - closing.size()) == closing,
          "a diary that does not end with the closing tags");
    Check(Naive(s, "</table>") == 1, "a diary with other than one </table>");
  }
  const std::size_t records = Naive(s, kNormalOpener) + Naive(s, kAlarmOpener);
  Check(static_cast<std::size_t>(CountRecords(s)) == records,
        "CountRecords disagrees with a plain count");

  std::string title;
  const bool found = LastTitleText(s, &title);
  const std::size_t at = s.rfind("<p>");
  Check(found == (at != std::string_view::npos), "LastTitleText found a different title row");
  if (found) {
    const std::size_t from = at + 3, to = s.find('<', from);
    Check(
        title == s.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from),
        "LastTitleText took the wrong text");
  }
}

// The whole choice of the file, then one record, through the in-memory window.
void ChooseAndRecord(std::string_view bytes, int language, bool odd) {
  const std::string& path = DiaryPath();
  WriteAll(path, bytes);
  fake::Reset();
  plat::fault::Reset();
  static const plat::LocalTime kClock{2024, 2, 3, 9, 5, 7};
  plat::SetClockOverride(&kClock);
  auto app = std::make_unique<AppContext>();
  // A title with the characters that mean something in HTML, now and then.
  app->deviceTitle =
      odd ? "VTR-61ZE <b>&</b> 100% , number 1187" : "VTR-61ZE1 , number 1187 , firmware 3.2";
  app->link.status.Update([&](InstrumentStatus& st) {
    st.language = language;
    st.mode = ModeCode(Mode::Gamma);
    st.doseRate = 0.14;
  });
  PrepareDiaryControls(*app);

  // The choice's own test: the verdicts of ClassifyDiary, and Unfinished for
  // a diary that ends in a torn piece of this program's writes.
  const DiaryScan scan = ScanDiaryBytes(bytes);
  const DiaryContent kind = scan.content;
  Check(kind == DiaryContent::Unfinished ? ClassifyDiary(bytes) == DiaryContent::Foreign
                                         : ClassifyDiary(bytes) == kind,
        "the streaming scan and ClassifyDiary disagree");
  fake::W().fileDialogAnswers.push_back(path);
  ChooseDiary(*app);
  const std::string after = ReadFile(path);
  const bool open = app->diary.diaryFile != plat::kNoFile;

  const std::string closing = kClosingTags;
  const std::string titleRow = TitleRowWithClosing(app->deviceTitle);
  std::string expected;
  switch (kind) {
    case DiaryContent::Foreign:
      Check(after == bytes, "a file that is not a diary was changed");
      Check(!open, "a file that is not a diary was kept open");
      Check(fake::W().boxes.size() == 1, "a refused file without a message");
      return;
    case DiaryContent::Empty:
      expected = EmptyDiary(language);
      expected.resize(expected.size() - closing.size());
      expected += titleRow;
      Check(after == expected, "an empty file did not become the new diary");
      Check(reliability::CheckDiary(after).ok, "the new diary is malformed");
      break;
    case DiaryContent::Diary: {
      std::string last;
      const bool sameTitle = LastTitleText(bytes, &last) && last == EscapeTitle(app->deviceTitle);
      expected = std::string(bytes.substr(0, bytes.size() - closing.size())) + titleRow;
      Check(after == (sameTitle ? std::string(bytes) : expected),
            "the chosen diary was changed beyond its title row");
      break;
    }
    case DiaryContent::Unfinished: {
      // Completed: the torn piece gives way to the closing tags (or the front
      // of a new diary to the whole one), and no row before it changes.
      if (scan.goodSize == 0) {
        expected = EmptyDiary(language);
        expected.resize(expected.size() - closing.size());
        expected += titleRow;
        Check(after == expected, "the front of a new diary did not become the new diary");
      } else {
        const std::string kept(
            bytes.substr(0, static_cast<std::size_t>(scan.goodSize) - closing.size()));
        const bool sameTitle = scan.hasTitle && scan.lastTitle == EscapeTitle(app->deviceTitle);
        Check(after == kept + (sameTitle ? closing : titleRow),
              "the unfinished diary was not completed as it should");
      }
      break;
    }
  }
  Check(open && app->diary.diaryReady.load() == 1, "a diary was not taken");
  const int32_t count = app->diary.recordCount;
  Check(count == CountRecords(after), "the count is not the number of record rows");
  Check(fake::W().controls[40006].text == std::to_string(count), "the shown count differs");

  RecordNow(*app);
  const std::string recorded = ReadFile(path);
  const std::string row = RecordRow(count + 1, app->link.status.Snapshot(), 0, kClock);
  Check(recorded == after.substr(0, after.size() - closing.size()) + row + closing,
        "the record did not go in place of the closing tags");
  Check(ClassifyDiary(recorded) == DiaryContent::Diary, "a record made the diary foreign");
  Check(app->diary.recordCount == count + 1, "the record was not counted");
  if (kind == DiaryContent::Empty)
    Check(reliability::CheckDiary(recorded).records == 1, "first record misnumbered");
  CloseDiary(*app);
  plat::SetClockOverride(nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Searches(bytes);
  // The language and the title take the low bits of the length, so the input
  // stays the file's exact bytes.
  ChooseAndRecord(bytes, static_cast<int>(size % 2), (size / 2) % 3 == 0);
  return 0;
}
