/*
 * Builds lookup tables from the header's bilingual lists and converts between UTF-8 and
 * windows-1251. The list macros expand here into arrays of UTF-8 pairs, in the same order as the
 * enums that index them. Window and diary entries are converted once, on first use, and kept in
 * function statics; terminal texts are handed out as they stand. Window texts lie in one flat byte
 * table, from which UiTextUtf8 converts them back. Messages with a variable part are spliced by
 * hand, and each language choice takes 0 as Russian and anything else as English.
 */
#include "text/texts.h"

#include <array>
#include <cstring>

namespace {

// Unicode code points of the windows-1251 bytes 0x80..0xBF; 0 marks the one
// unassigned byte (0x98). 0xC0..0xFF are U+0410..U+044F in order.
constexpr char32_t kHigh[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0,      0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
};

// -1 when the code point has no windows-1251 byte.
int ToCp1251(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  // This run of letters has the same order in both encodings, so an offset is enough: U+0416 gives
  // 0x06 + 0xC0 = 0xC6.
  if (cp >= 0x0410 && cp <= 0x044F) return static_cast<int>(cp - 0x0410 + 0xC0);
  // What lies outside that run has no order to compute from and is searched for. U+0401 is found
  // at index 40 and gives 0x80 + 40 = 0xA8.
  for (int i = 0; i < 64; ++i)
    if (kHigh[i] != 0 && kHigh[i] == cp) return 0x80 + i;
  return -1;
}

// Writes at most three bytes, enough up to U+FFFF. Cp1251ToUtf8 passes nothing higher, since its
// values come from kHigh or the run at U+0410. U+2116, for one, becomes E2 84 96.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

struct Entry {
  const char* russian;
  const char* english;
};

// The header expands the same lists into enumerators, so an entry's place here equals its
// enumerator's value and no separate index is kept.
#define DOSEDESK_TEXT_ENTRY(name, russian, english) {russian, english},
constexpr Entry kEntries[] = {DOSEDESK_UI_TEXTS(DOSEDESK_TEXT_ENTRY)};
constexpr Entry kCliEntries[] = {DOSEDESK_CLI_TEXTS(DOSEDESK_TEXT_ENTRY)};
static_assert(sizeof kCliEntries / sizeof kCliEntries[0] == kCliTextCount, "one entry per name");
constexpr Entry kDiaryEntries[] = {DOSEDESK_DIARY_TEXTS(DOSEDESK_TEXT_ENTRY)};
#undef DOSEDESK_TEXT_ENTRY

// Characters of a UTF-8 text: each becomes one windows-1251 byte.
constexpr int Characters(const char* utf8) {
  // Bytes of the form 10xxxxxx continue a character and are not counted: "сек" is six bytes long
  // but gives 3.
  int n = 0;
  for (; *utf8; ++utf8)
    if ((static_cast<unsigned char>(*utf8) & 0xC0) != 0x80) ++n;
  return n;
}
// Runs at compile time, so a text that is empty or too long for its slot stops the build instead
// of being cut. The limit is 31 because a slot has 32 bytes and the last must stay zero.
constexpr bool EveryEntryFitsItsSlots() {
  for (const Entry& e : kEntries) {
    const int r = Characters(e.russian), n = Characters(e.english);
    if (r < 1 || r > 31 || n < 1 || n > 31) return false;
  }
  return true;
}
static_assert(EveryEntryFitsItsSlots(),
              "every window text has 1 to 31 characters in each language");

// Replaces the first "%s" only; a text without one, such as NoPeriodicRecords, comes back
// unchanged.
std::string Splice(std::string text, std::string_view arg) {
  // By hand, not formatted: a "%" in arg is plain text.
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, arg);
  return text;
}

// A row holds two slots of 32 bytes, Russian first and English second.
constexpr int kRow = 64;
constexpr int kTextSlot = 32;
using Table = std::array<unsigned char, kUiTextCount * kRow>;

// Copies the text without a terminating zero, so the slot must be all zeros beforehand; otherwise
// old bytes would follow the text and a reader would run on into them.
void Fill(unsigned char* slot, const char* utf8) {
  // Converted before it is measured, because the slot's limit is in windows-1251 bytes: 31 Russian
  // letters are 62 bytes in UTF-8 but 31 here.
  std::string t = Utf8ToCp1251(utf8);
  // A slot keeps 31 bytes and its zero; every source text is shorter (checked above).
  std::memcpy(slot, t.data(), t.size() < kTextSlot ? t.size() : kTextSlot - 1);
}

// The table is built on the first call and never changed after, so pointers into it remain valid
// while the program runs. The language guarantees that a function static is initialised once even
// when threads call together.
const Table& TheTable() {
  static const Table table = [] {
    // The braces zero the whole table, which gives each text its end and its padding.
    Table t{};
    for (int i = 0; i < kUiTextCount; ++i) {
      Fill(&t[i * kRow], kEntries[i].russian);
      Fill(&t[i * kRow + kTextSlot], kEntries[i].english);
    }
    return t;
  }();
  return table;
}

} // namespace

std::string Utf8ToCp1251(std::string_view utf8) {
  std::string out;
  // Each turn of the loop consumes at least one byte and writes exactly one, so the result never
  // outgrows the input.
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  std::size_t n = utf8.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    char32_t cp = 0;
    // Stays 0 for a byte that cannot start a character: a stray continuation byte, or 0xF8 and
    // above.
    std::size_t len = 0;
    if (c < 0x80) {
      cp = c, len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, len = 4;
    }
    // The length is tested before any following byte is read, so a sequence cut off at the end of
    // the input is refused without reading past it.
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms would smuggle in ASCII (even a zero byte); refuse them.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // The shortest form is required: C1 81 decodes to 0x41, below the 0x80 that two bytes must
    // reach, so it is refused and not taken as "A".
    if (ok && cp < kMin[len]) ok = false;
    if (!ok) { // a broken sequence stands for one unknown character
      out += '?';
      // Skips the bad byte and any continuation bytes after it, then resumes at the next possible
      // start. D0 41 therefore gives "?A": the "A" is not swallowed.
      ++i;
      while (i < n && (s[i] & 0xC0) == 0x80) ++i;
      continue;
    }
    int b = ToCp1251(cp);
    // A well-formed character without a windows-1251 byte also becomes a single "?", whatever its
    // length in UTF-8, so the conversion cannot be undone for it.
    out += b < 0 ? '?' : static_cast<char>(b);
    i += len;
  }
  return out;
}

std::string Cp1251ToUtf8(std::string_view cp1251) {
  std::string out;
  // Two bytes suffice for a Cyrillic letter; punctuation such as 0x96 takes three, and the string
  // then grows by itself if needed.
  out.reserve(cp1251.size() * 2);
  for (char ch : cp1251) {
    // char may be signed. Without the cast, bytes from 0x80 up could be negative, pass the ASCII
    // test and be copied unconverted.
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80)
      out += static_cast<char>(c);
    else if (c >= 0xC0)
      AppendUtf8(out, 0x0410 + (c - 0xC0));
    else if (kHigh[c - 0x80] == 0)
      out += '?';
    else
      AppendUtf8(out, kHigh[c - 0x80]);
  }
  return out;
}

// Gives out the same static table that GetUiText reads, so both show identical texts.
const unsigned char* UiTextTable() { return TheTable().data(); }

// Returns the literal itself, with its "{n}" markers still in place; the overload with arguments
// fills them in.
const char* CliTextUtf8(CliText name, int language) {
  const int i = static_cast<int>(name);
  if (i < 0 || i >= kCliTextCount) return "";
  return language == 0 ? kCliEntries[i].russian : kCliEntries[i].english;
}

// Goes through the text once and appends arguments straight to the result, which is not scanned
// again. An argument that itself contains "{2}" thus comes out literally.
std::string SpliceArguments(std::string_view text, std::initializer_list<std::string_view> args) {
  // By hand, not formatted: what an argument holds is never read as markup.
  std::string out;
  out.reserve(text.size() + 32);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i + 1;
    std::size_t n = 0;
    if (text[i] == '{')
      for (; end < text.size() && text[end] >= '0' && text[end] <= '9'; ++end)
        n = n * 10 + static_cast<std::size_t>(text[end] - '0');
    // A marker counts only with at least one digit, a closing brace and a number from 1 to the
    // count of arguments. In "DATA.TXT of {1} bytes" the brace is at 12, end stops at 14, n is 1,
    // and reading resumes at 15.
    if (end > i + 1 && end < text.size() && text[end] == '}' && n >= 1 && n <= args.size()) {
      out.append(args.begin()[n - 1]);
      i = end + 1;
    } else {
      // Only the one character is copied. For a refused marker such as "{0}" the digits and the
      // closing brace follow on later turns, so it appears unchanged.
      out += text[i];
      ++i;
    }
  }
  return out;
}

std::string CliTextUtf8(CliText name, int language,
                        std::initializer_list<std::string_view> args) {
  return SpliceArguments(CliTextUtf8(name, language), args);
}

// Returns a reference to a stored string, so callers may keep it; all entries are converted
// together on the first call.
const std::string& DiaryTextCp1251(DiaryText name, int language) {
  struct Converted {
    std::string text[kDiaryTextCount][2];
    Converted() {
      for (int i = 0; i < kDiaryTextCount; ++i) {
        text[i][0] = Utf8ToCp1251(kDiaryEntries[i].russian);
        text[i][1] = Utf8ToCp1251(kDiaryEntries[i].english);
      }
    }
  };
  static const Converted converted;
  // An index outside the list needs something that outlives the call to refer to, hence a static
  // empty string.
  static const std::string none;
  const int i = static_cast<int>(name);
  if (i < 0 || i >= kDiaryTextCount) return none;
  return converted.text[i][language == 0 ? 0 : 1];
}

// The text comes from the converted table, not from kEntries, so terminal and window show the same
// characters, including any "?" left by the conversion.
std::string UiTextUtf8(UiText name, int language) {
  return Cp1251ToUtf8(GetUiText(name, language));
}

const char* GetUiText(int index, int language) {
  // The index is a plain int and may be computed, for instance from an instrument's type code, so
  // it is checked before it becomes an offset.
  if (index < 0 || index >= kUiTextCount) return "";
  // 0 is Russian and every other value English, like the other two-way choices.
  int slot = language == 0 ? 0 : 1;
  // Index 5 in English starts at 5 * 64 + 32 = 352. The text ends in a zero because Fill leaves
  // the slot's last byte untouched.
  return reinterpret_cast<const char*>(&TheTable()[index * kRow + slot * kTextSlot]);
}

namespace {

// Messages of the diary's failures, in the window's language. "%s" is the
// file's path.
struct MsgText {
  const char* russian; // UTF-8 here, converted when shown
  const char* english;
};

// Rows must stand in the order of DiaryMsg. The assertion further down compares only the count, so
// two swapped rows would compile and show the wrong message.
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
    // NoPeriodicRecords ("%s" unused)
    {"Не удалось запустить периодическую запись в журнал (система не дала создать поток). "
     "Записи по кнопке и при пересечении порога работают.",
     "Periodic records could not be started (the system refused to create a thread). Records on "
     "request and at threshold crossings still work."},
    // LeftUnfinished
    {"Не удалось записать в файл «%s» (диск заполнен или защищён от записи), и уже записанную "
     "часть "
     "не удалось убрать: файл заканчивается незавершённым фрагментом, записанным этой программой. "
     "Журнал не выбран. Выберите этот файл снова, когда запись станет возможной: программа "
     "завершит "
     "начатое, все записи сохранятся.",
     "The file \"%s\" could not be written (the disk is full or write-protected), and the part "
     "already "
     "written could not be taken back: the file ends in an unfinished piece written by this "
     "program. "
     "No diary is chosen. Choose the file again once it can be written: the program then completes "
     "what it began, and every record is kept."},
    // LeftDamaged
    {"Не удалось записать в файл «%s» (диск заполнен или защищён от записи), и не удалось "
     "наверняка "
     "убрать уже записанную часть: конец файла может быть повреждён, и программа, возможно, больше "
     "не "
     "примет его как журнал. Журнал не выбран.",
     "The file \"%s\" could not be written (the disk is full or write-protected), and the part "
     "already "
     "written could not be taken back for certain: the end of the file may be damaged, and this "
     "program "
     "may no longer take it as a diary. No diary is chosen."},
    // ClearUnfinished
    {"Журнал «%s» очищен, но его заголовок удалось записать лишь частично (диск заполнен или "
     "защищён "
     "от записи), и эту часть не удалось убрать. Файл больше не используется; выберите его снова, "
     "когда запись станет возможной: программа допишет пустой журнал.",
     "The diary \"%s\" was emptied, but only part of its header could be written (the disk is full "
     "or "
     "write-protected), and that part could not be taken back. The file is no longer used; choose "
     "it "
     "again once it can be written: the program then completes the empty diary."},
    // ClearDamaged
    {"Журнал «%s» очищен, но его заголовок не удалось записать (диск заполнен или защищён от "
     "записи), "
     "и файл не удалось снова сделать пустым: в нём может остаться часть заголовка. Файл больше не "
     "используется.",
     "The diary \"%s\" was emptied, but its header could not be written (the disk is full or "
     "write-protected), and the file could not be emptied again: it may hold part of the header. "
     "The "
     "file is no longer used."},
};

} // namespace

namespace fixedtext {

// The trailing blank belongs to the text, as a value is meant to follow. The English string needs
// no conversion, ASCII being the same in windows-1251.
const std::string& BackgroundPrefix(int language) {
  static const std::string ru = Utf8ToCp1251("Фон = "), en = "BKG = ";
  return language == 0 ? ru : en;
}

// The count is derived from ClearDamaged, so this ties the table to the enum only while that is
// the last enumerator.
static_assert(sizeof kMessages / sizeof kMessages[0] ==
                  static_cast<int>(DiaryMsg::ClearDamaged) + 1,
              "one text per diary message");

// The result stays in UTF-8, so a path keeps characters that windows-1251 lacks. m indexes the
// table directly and must be one of the enumerators.
std::string DiaryProblem(DiaryMsg m, int language, std::string_view utf8Path) {
  const MsgText& t = kMessages[static_cast<int>(m)];
  return Splice(language == 0 ? t.russian : t.english, utf8Path);
}

// Takes no language because each language is named in itself, whichever one is in use.
const std::string& Russian() {
  static const std::string t = Utf8ToCp1251("Рус");
  return t;
}
const std::string& English() {
  static const std::string t = "Eng";
  return t;
}
const std::string& ClearDoseQuestion(int language) {
  static const std::string ru = Utf8ToCp1251("Сбросить дозу ?"), en = "Clear dose ?";
  return language == 0 ? ru : en;
}
const std::string& ClearDeviceDiaryQuestion(int language) {
  static const std::string ru = Utf8ToCp1251("Очистить журнал ?"), en = "Clear diary ?";
  return language == 0 ? ru : en;
}
const std::string& ConfirmCaption(int language) {
  static const std::string ru = Utf8ToCp1251("Подтверждение"), en = "Confirm";
  return language == 0 ? ru : en;
}
// Unlike the question for the device diary, this has no blank before the question mark and no
// English variant.
const std::string& ClearLocalDiaryQuestion() {
  static const std::string t = Utf8ToCp1251("Очистить журнал?");
  return t;
}
const std::string& NoDiaryChosen() {
  static const std::string t = Utf8ToCp1251("Не выбран файл журнала");
  return t;
}

// The stored names are windows-1251, so they are converted back for a UTF-8 caller.
std::string LanguageNameUtf8(int language) {
  return Cp1251ToUtf8(language == 0 ? Russian() : English());
}

// Both parts are joined in UTF-8 and converted together, so the path is converted along with the
// words and any character of it outside windows-1251 shows as "?".
std::string InstrumentInUseBoth(std::string_view rootUtf8) {
  return Utf8ToCp1251(InstrumentInUse(rootUtf8, 1) + "\n\n" + InstrumentInUse(rootUtf8, 0));
}

std::string InstrumentInUse(std::string_view rootUtf8, int language) {
  // Copied into a string because a literal and a string_view cannot be joined with "+".
  const std::string root(rootUtf8);
  if (language == 0) return "Прибор на " + root + " занят другой программой dosedesk.";
  return "The instrument on " + root + " is in use by another dosedesk program.";
}

} // namespace fixedtext
