/*
 * Checks how a 512-byte status block becomes an InstrumentStatus and when a block counts as
 * complete. The table test parses each block over a seeded record and compares the numeric fields
 * by name, so an unexpected change fails just as a wrong value does. Smaller tests take the steps
 * beneath it singly: cutting a field out of the block, then turning its text into a real or an
 * integer. The last test drives StatusCell, which keeps a running record fed by each block beside
 * the last complete block with its serial and read time.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "link/status.h"
#include "link_test_util.h"

namespace {

using linktest::Padded;

// Every numeric field of the record by name, so a test can say exactly which
// fields a block changed and check that all the others kept their values.
std::vector<std::pair<std::string, double>> Fields(const InstrumentStatus& s) {
  // Integers are widened to double, which holds every 32-bit value exactly, so the saturation
  // limits can be compared with ==. A numeric field added to the record belongs both here and in
  // Seeded(), or a block that changes it by mistake goes unnoticed.
  return {
      {"alphaThreshold", s.alphaThreshold},
      {"betaThreshold", s.betaThreshold},
      {"gammaThreshold", s.gammaThreshold},
      {"doseThreshold", s.doseThreshold},
      {"alphaFactor", s.alphaFactor},
      {"betaFactor", s.betaFactor},
      {"tagUpperL", s.tagUpperL},
      {"serialNumber", s.serialNumber},
      {"tagUpperO", s.tagUpperO},
      {"calibBreak", s.calibBreak},
      {"language", s.language},
      {"deviceDiaryPeriod", s.deviceDiaryPeriod},
      {"mode", s.mode},
      {"calibLinear", s.calibLinear},
      {"calibC0", s.calibC0},
      {"calibC1", s.calibC1},
      {"calibC2", s.calibC2},
      {"calibC3", s.calibC3},
      {"measureTime", s.measureTime},
      {"dose", s.dose},
      {"backgroundSample", s.backgroundSample},
      {"doseRate", s.doseRate},
      {"betaFlux", s.betaFlux},
      {"alphaFlux", s.alphaFlux},
      {"statError", s.statError},
      {"deviceDiaryCount", s.deviceDiaryCount},
      {"tagLowerL", s.tagLowerL},
      {"scanThreshold", s.scanThreshold},
      {"tagLowerQ", s.tagLowerQ},
      {"background", s.background},
      {"clockHour", s.clockHour},
      {"clockMinute", s.clockMinute},
      {"clockSecond", s.clockSecond},
      {"clockYear", s.clockYear},
      {"clockMonth", s.clockMonth},
      {"clockDay", s.clockDay},
      {"madeYear", s.madeDate[0]},
      {"madeMonth", s.madeDate[1]},
      {"madeDay", s.madeDate[2]},
      {"countRate", s.countRate},
      {"deviceType", s.deviceType},
  };
}

// A record with a distinct non-zero value in every field.
InstrumentStatus Seeded() {
  InstrumentStatus s;
  int k = 1;
  // Hands out 1001, 1002 and so on up to 1041. Because no two fields share a value and none is
  // zero, a field that is wrongly cleared or takes its neighbour's value shows up in the
  // comparison.
  auto next = [&]() { return 1000 + k++; };
  s.alphaThreshold = next();
  s.betaThreshold = next();
  s.gammaThreshold = next();
  s.doseThreshold = next();
  s.alphaFactor = next();
  s.betaFactor = next();
  s.tagUpperL = next();
  s.serialNumber = next();
  s.tagUpperO = next();
  s.calibBreak = next();
  s.language = next();
  s.deviceDiaryPeriod = next();
  s.mode = next();
  s.calibLinear = next();
  s.calibC0 = next();
  s.calibC1 = next();
  s.calibC2 = next();
  s.calibC3 = next();
  s.measureTime = next();
  s.dose = next();
  s.backgroundSample = next();
  s.doseRate = next();
  s.betaFlux = next();
  s.alphaFlux = next();
  s.statError = next();
  s.deviceDiaryCount = next();
  s.tagLowerL = next();
  s.scanThreshold = next();
  s.tagLowerQ = next();
  s.background = next();
  s.clockHour = next();
  s.clockMinute = next();
  s.clockSecond = next();
  s.clockYear = next();
  s.clockMonth = next();
  s.clockDay = next();
  s.madeDate[0] = next();
  s.madeDate[1] = next();
  s.madeDate[2] = next();
  s.countRate = next();
  s.deviceType = next();
  std::strcpy(s.firmwareVersion, "seed");
  return s;
}

struct ParseCase {
  const char* name;
  std::string block; // 512 bytes
  // True when the parser reached a Z item; the fields before a missing Z are stored all the same.
  bool complete;
  // Just the fields the block should change, by their names in Fields(). A field left out must
  // keep its seeded value.
  std::map<std::string, double> changed;
  // The firmware text, which has no place in a map of numbers. "seed" means that no Y item was
  // read, while an empty string means that a Y with nothing after it cleared the text.
  const char* firmware = "seed";
};

// A block whose byte 511 is `last` and everything before it a non-tag filler.
std::string EndingWith(const std::string& tail) {
  // The tail ends exactly at byte 511, with no comma or zero byte behind it, so the end of the
  // block alone must stop the field. A tail longer than 512 bytes would wrap the unsigned
  // subtraction.
  std::string b(512 - tail.size(), '#');
  return b + tail;
}

std::vector<ParseCase> ParseCases() {
  // As many characters as a field keeps. The 41st is dropped whatever it is: a '#' there leaves
  // "d7.5" to be read as an item, while a 'd' there is lost itself, so "7.5" is passed over and
  // doseRate keeps its seed.
  const std::string y40 = "0123456789012345678901234567890123456789";
  // A comma ends a field, not the next letter: in "S1d0.12," the field is "1d0.12", which gives
  // mode 1 and leaves doseRate alone. A tag with nothing after it stores 0, three times over for a
  // clock tag. Bytes that are no tag are skipped, which is how the stray "1," in "P1000,1,Q1" does
  // no harm to Q.
  return {
      {"zeros", Padded(""), false, {}},
      {"two items", Padded("S1,d0.12,Z"), true, {{"mode", 1}, {"doseRate", 0.12}}},
      {"missing comma joins items", Padded("S1d0.12,Z"), true, {{"mode", 1}}},
      {"empty field", Padded("A,Z"), true, {{"alphaThreshold", 0}}},
      {"three values",
       Padded("t12,05,33,Z"),
       true,
       {{"clockHour", 12}, {"clockMinute", 5}, {"clockSecond", 33}}},
      {"date and made date",
       Padded("u25,03,07,v19,11,4,Z"),
       true,
       {{"clockYear", 25},
        {"clockMonth", 3},
        {"clockDay", 7},
        {"madeYear", 19},
        {"madeMonth", 11},
        {"madeDay", 4}}},
      {"nothing after Z", Padded("x12.5,Zd3,"), true, {{"countRate", 12.5}}},
      {"case-sensitive tags",
       Padded("Q1,q7,L3,l4,O5,"),
       false,
       {{"language", 1}, {"tagLowerQ", 7}, {"tagUpperL", 3}, {"tagLowerL", 4}, {"tagUpperO", 5}}},
      {"non-tag bytes passed over", Padded("\xC1HhEw0,d5,\x7F[Z"), true, {{"doseRate", 5}}},
      {"later occurrence wins", Padded("d1,s4,d2,Z"), true, {{"doseRate", 2}, {"background", 4}}},
      {"integer field cut at the point",
       Padded("S12.7,y-3,Z"),
       true,
       {{"mode", 12}, {"deviceType", -3}}},
      // P carries one value; what follows is read as items. Both layouts keep Q.
      {"P then item", Padded("P1000,Q1,Z"), true, {{"calibBreak", 1000}, {"language", 1}}},
      {"P with trailing number",
       Padded("P1000,1,Q1,Z"),
       true,
       {{"calibBreak", 1000}, {"language", 1}}},
      {"three-value tag as last byte",
       EndingWith("t"),
       false,
       {{"clockHour", 0}, {"clockMinute", 0}, {"clockSecond", 0}}},
      {"text tag as last byte", EndingWith("Y"), false, {}, ""},
      {"field ends with the block", EndingWith("d123456"), false, {{"doseRate", 123456}}},
      {"over-long field: 42nd char on is scanned",
       Padded("Y" + y40 + "#d7.5,Z"),
       true,
       {{"doseRate", 7.5}},
       "0123456789012345678901234567890123456789"},
      {"41st char consumed as the comma",
       Padded("Y" + y40 + "d7.5,Z"),
       true,
       {},
       "0123456789012345678901234567890123456789"},
      {"20-char firmware kept whole",
       Padded("Y3.2.7-build-20250307,Z"),
       true,
       {},
       "3.2.7-build-20250307"},
      {"integer saturation",
       Padded("M99999999999,k-99999999999,Z"),
       true,
       {{"serialNumber", 2147483647.0}, {"deviceDiaryCount", -2147483648.0}}},
      {"real conversions",
       Padded("C 1.5e2,D-.5,A+7.,B1e400,F1e-400,Ginf,Tnan,Z"),
       true,
       {{"gammaThreshold", 150},
        {"doseThreshold", -0.5},
        {"alphaThreshold", 7},
        {"betaThreshold", DBL_MAX},
        {"alphaFactor", 0},
        {"betaFactor", 0},
        {"calibLinear", 0}}},
  };
}

TEST(StatusParser, BlocksChangeExactlyTheFieldsTheyCarry) {
  for (const ParseCase& c : ParseCases()) {
    SCOPED_TRACE(c.name);
    // The parser is given a pointer without a length and takes 512 bytes for granted, so a shorter
    // string must stop the test here.
    ASSERT_EQ(c.block.size(), 512u);
    // Seeded afresh for each case, so nothing a former block stored can pass for this one's
    // result.
    InstrumentStatus st = Seeded();
    const auto before = Fields(st);
    EXPECT_EQ(ParseStatusBlock(reinterpret_cast<const uint8_t*>(c.block.data()), st), c.complete);
    const auto after = Fields(st);
    for (std::size_t i = 0; i < after.size(); ++i) {
      const std::string& name = after[i].first;
      auto want = c.changed.find(name);
      double expected = want != c.changed.end() ? want->second : before[i].second;
      // Compared without a tolerance: the parsed text must give the same double as the literal in
      // the table.
      EXPECT_EQ(after[i].second, expected) << name;
    }
    EXPECT_STREQ(st.firmwareVersion, c.firmware);
  }
}

TEST(StatusParser, TypicalBlockFillsTheRecord) {
  std::string b = Padded(linktest::TypicalBlockText());
  InstrumentStatus st;
  ASSERT_TRUE(ParseStatusBlock(reinterpret_cast<const uint8_t*>(b.data()), st));
  EXPECT_EQ(st.serialNumber, 12345);
  EXPECT_EQ(st.mode, 1);
  EXPECT_EQ(st.language, 1);
  EXPECT_DOUBLE_EQ(st.doseRate, 0.137);
  EXPECT_DOUBLE_EQ(st.calibC3, 0.0000001);
  EXPECT_STREQ(st.firmwareVersion, "3.2.7");
  EXPECT_EQ(st.clockDay, 7);
  // The made date is held as year, month, day, so "v19,11,04" puts 4 at index 2.
  EXPECT_EQ(st.madeDate[2], 4);
  EXPECT_EQ(st.deviceType, 3);
}

TEST(StatusParser, ReadFieldStaysInsideTheBlock) {
  std::string b = Padded(std::string(100, 'x') + ",");
  // The last byte of the block gets a character, so a field can start there and meet the end at
  // once.
  b[511] = '7';
  const uint8_t* p = reinterpret_cast<const uint8_t*>(b.data());
  struct Case {
    int pos;
    int count;
    // The start plus the count plus one, as the character after the field is always stepped over.
    // From 511 that gives 513, so a position past the end is normal and must itself be accepted as
    // a start, as 512 and 515 show.
    int nextPos;
    const char* text;
  } cases[] = {
      {0, 40, 41, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}, // cut at 40, 41st skipped
      {80, 20, 101, "xxxxxxxxxxxxxxxxxxxx"}, // comma consumed
      {100, 0, 101, ""}, // comma only
      {511, 1, 513, "7"}, // last byte
      {512, 0, 513, ""}, // used up
      {515, 0, 516, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pos);
    ParserState ps;
    ps.parsePos = c.pos;
    EXPECT_EQ(ReadField(p, ps), c.count);
    EXPECT_EQ(ps.parsePos, c.nextPos);
    EXPECT_STREQ(ps.fieldText, c.text);
  }
}

TEST(StatusParser, FieldToRealTakesTheLongestDecimalPrefix) {
  // Leading blanks are skipped, and an exponent counts only when it has digits, so "5e+" is 5. Hex
  // and the words inf and nan are not numbers here: "0x1A" stops after its 0. Values too large are
  // held at DBL_MAX, those too small become 0, yet 1e-310 survives. The range is judged on the
  // whole value, so a zero with a huge exponent stays 0.
  const std::pair<const char*, double> cases[] = {
      {"12.5", 12.5},
      {" \t-3.25e2x", -325},
      {"+.5", 0.5},
      {"1.", 1},
      {"00012.50", 12.5},
      {"5e", 5},
      {"5e+", 5},
      {"2E-3", 0.002},
      {"", 0},
      {".", 0},
      {"-", 0},
      {"e5", 0},
      {"abc", 0},
      {"0x1A", 0},
      {"inf", 0},
      {"-nan", 0},
      {"1e400", DBL_MAX},
      {"-1e400", -DBL_MAX},
      {"1e-400", 0},
      {"0e999999999999", 0},
      {"1e-310", 1e-310},
      {"0.000000000000000000000000001e427", DBL_MAX},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
  };
  for (const auto& c : cases) EXPECT_EQ(FieldToReal(c.first), c.second) << c.first;
}

TEST(StatusParser, FieldToIntSaturates) {
  // The fraction is cut, not rounded, and the digits must follow the sign directly, so "- 5" is 0.
  // Each limit is tried together with the first value beyond it, and the longest number would
  // overflow 64 bits too, so saturation has to come before the sum wraps.
  const std::pair<const char*, int32_t> cases[] = {
      {"12.7", 12},
      {" -42x", -42},
      {"+7", 7},
      {"", 0},
      {"abc", 0},
      {"- 5", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"99999999999999999999999999", INT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(FieldToInt(c.first), c.second) << c.first;
}

TEST(DeviceTitle, UnterminatedFirmwareFieldIsReadOnlyToItsEnd) {
  InstrumentStatus st;
  st.language = 1;
  // Type 7 gives an empty name, which is why the expected title opens with a blank and a comma.
  st.deviceType = 7;
  st.serialNumber = 1;
  st.madeDate[0] = st.madeDate[1] = st.madeDate[2] = 1;
  // Fills the array to its last byte and leaves no terminator, so reading it as a plain C string
  // would run into whatever lies behind it.
  std::memset(st.firmwareVersion, 'v', sizeof st.firmwareVersion);
  std::string t = BuildDeviceTitle(IdentityOf(st));
  EXPECT_EQ(t, " , number 1 , produced 01/01/01 , firmware " +
                   std::string(sizeof st.firmwareVersion, 'v'));
}

// The complete block a terminal program reads: only blocks with their Z
// count, a block that reads as the one before is not a new reading, and the
// window's record still takes every block's fields.
TEST(StatusCell, CompleteBlockCountsOnlyNewCompleteBlocks) {
  struct Step {
    const char* what;
    std::string block;
    uint64_t serial; // of the complete block afterwards
    double doseRate; // in the complete block afterwards
    double windowDoseRate; // in the window's record afterwards
    int mode; // in the complete block afterwards: never from a block without Z
  };
  // The order matters, since one cell takes all the steps. The fourth block is compared with the
  // last complete one, not with the block just before it, so the serial stays 1. The S3 of the
  // third block reaches the window's record only: the next new complete block still has mode 0, so
  // it cannot be a copy of that record.
  const Step steps[] = {
      {"first complete block", Padded("d1,M5,Z"), 1, 1, 1, 0},
      {"the same bytes again", Padded("d1,M5,Z"), 1, 1, 1, 0},
      {"a block without Z", Padded("d999,S3,M5,"), 1, 1, 999, 0},
      {"the first block once more", Padded("d1,M5,Z"), 1, 1, 1, 0},
      {"a new value", Padded("d2,M5,Z"), 2, 2, 2, 0},
      {"another block without Z", Padded("d3,"), 2, 2, 3, 0},
      {"only the clock moved", Padded("d2,M5,t12,00,01,Z"), 3, 2, 2, 0},
      {"a new mode", Padded("d2,M5,S1,Z"), 4, 2, 2, 1},
  };
  StatusCell cell;
  // Serial 0 means that no complete block has been read yet.
  EXPECT_EQ(cell.Complete().serial, 0u);
  auto firstRead = std::chrono::steady_clock::time_point{};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    const CompleteBlock before = cell.Complete();
    const bool complete = cell.Parse(reinterpret_cast<const uint8_t*>(st.block.data()));
    const CompleteBlock after = cell.Complete();
    // No block in the table holds a Z other than as its end item, so a plain search tells what
    // Parse must return.
    EXPECT_EQ(complete, st.block.find('Z') != std::string::npos);
    EXPECT_EQ(after.serial, st.serial);
    EXPECT_EQ(after.status.doseRate, st.doseRate);
    EXPECT_EQ(after.status.serialNumber, 5);
    EXPECT_EQ(after.status.mode, st.mode);
    EXPECT_EQ(cell.Snapshot().doseRate, st.windowDoseRate);
    // The time is the first read of that block: a repeat keeps it.
    if (after.serial == before.serial) EXPECT_EQ(after.readAt, before.readAt);
    else EXPECT_GT(after.readAt, firstRead);
    // On a repeat this is the same time as before, so the next new block is measured against the
    // first read of the current one.
    firstRead = after.readAt;
  }
}

} // namespace
