/*
 * Checks the exchange of 512-byte blocks with an instrument through two files on a drive: commands
 * go out in ZATA.TXT and data comes back from DATA.TXT into the link's buffer. The cases build up
 * from the bytes of a block, through one send and one poll (a send of "2", then a read), to the
 * scan that polls removable volumes until one delivers a full block. Temporary folders play the
 * drives, while the fault counters make a chosen file call fail and count the calls made. Counters
 * and volume override are set outside the link, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "link/transport.h"
#include "link_test_util.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/testing.h"

namespace {

using linktest::CommandBlockBytes;
using linktest::Padded;
using linktest::ReadFile;
using linktest::TempDir;
using linktest::WriteBytes;
namespace fault = plat::fault;

// The 12-byte prefix, the text and one closing CR are followed by zeros up to 512. At least one
// zero must remain, so 498 characters fit (12 + 498 + 1 = 511) and 499 are refused with 1. A CR
// already in the text is kept and the closing one still added.
TEST(CommandBlock, Layout) {
  struct Case {
    std::string text;
    std::string expected; // whole 512 bytes
  } cases[] = {
      {"", std::string("COMMANDLINE:\r") + std::string(499, '\0')},
      {"2", std::string("COMMANDLINE:2\r") + std::string(498, '\0')},
      {"u25,03,07\r", std::string("COMMANDLINE:u25,03,07\r\r") + std::string(489, '\0')},
      {std::string(498, 'x'), "COMMANDLINE:" + std::string(498, 'x') + "\r" + std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    uint8_t block[512];
    // The non-zero fill exposes bytes the builder leaves unwritten, which a cleared array would
    // hide as padding.
    std::memset(block, 0xAA, sizeof block);
    ASSERT_EQ(BuildCommandBlock(c.text.c_str(), block), 0);
    ASSERT_EQ(c.expected.size(), 512u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 512), c.expected);
  }
  uint8_t block[512];
  EXPECT_EQ(BuildCommandBlock(std::string(499, 'x').c_str(), block), 1);
}

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    fault::Reset();
    ASSERT_EQ(AllocateDataBuffer(link), 0);
  }
  void TearDown() override {
    plat::SetVolumeOverride(nullptr);
    ReleaseDataBuffer(link);
    fault::Reset();
  }
  // Sets the three paths by hand, so a test can send or poll without running the drive scan first.
  void UseDrive(const TempDir& d) {
    link.driveRoot = d.str();
    link.dataPath = plat::VolumeFilePath(d.str(), "DATA.TXT");
    link.commandPath = plat::VolumeFilePath(d.str(), "ZATA.TXT");
  }
  // The explicit length keeps zero bytes, where a plain C string would end at the first one.
  std::string Buffer() const { return std::string(reinterpret_cast<char*>(link.dataBuffer), 512); }
  ExchangeLink link;
};

TEST_F(Transport, DataBufferIsPageAlignedAndZeroed) {
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(link.dataBuffer) % 4096, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(link.dataBuffer), kDataBufferSize),
            std::string(kDataBufferSize, '\0'));
}

TEST_F(Transport, SendCommandWritesOneBlockAndKeepsALongerFile) {
  TempDir d;
  UseDrive(d);
  EXPECT_EQ(SendCommand(link, "S2"), 0);
  EXPECT_EQ(ReadFile(d / "ZATA.TXT"), CommandBlockBytes("S2")); // created when missing

  // A file twice the block's size shows that the send overwrites from offset 0 and doesn't
  // truncate: bytes 512 to 1023 must survive.
  std::string old(1024, 'q');
  WriteBytes(d / "ZATA.TXT", old);
  EXPECT_EQ(SendCommand(link, ""), 0);
  std::string now = ReadFile(d / "ZATA.TXT");
  ASSERT_EQ(now.size(), 1024u);
  EXPECT_EQ(now.substr(0, 512), CommandBlockBytes(""));
  EXPECT_EQ(now.substr(512), old.substr(512));
}

TEST_F(Transport, SendCommandFailures) {
  TempDir d;
  UseDrive(d);
  fault::FailNth(fault::Call::OpenFile, 1);
  EXPECT_EQ(SendCommand(link, "d"), 1);
  EXPECT_FALSE(linktest::fs::exists(d / "ZATA.TXT")); // nothing written
  fault::FailNth(fault::Call::WriteAt, 1, fault::Outcome::Short);
  EXPECT_EQ(SendCommand(link, "d"), 1); // a short write is a lost command
  // Too long by one character, so no block can be built and the send fails as a whole instead of
  // cutting the text.
  EXPECT_EQ(SendCommand(link, std::string(499, 'x').c_str()), 1);
  // Opening for a write creates a missing file but not a missing folder.
  link.commandPath = (d / "missing-folder/ZATA.TXT").string();
  EXPECT_EQ(SendCommand(link, "d"), 1);
}

TEST_F(Transport, PollExchangeWritesThePollAndReadsTheBlock) {
  TempDir d;
  UseDrive(d);
  const std::string block = Padded(linktest::TypicalBlockText());
  WriteBytes(d / "DATA.TXT", block);
  ASSERT_EQ(PollExchange(link), 0);
  EXPECT_EQ(Buffer(), block);
  EXPECT_EQ(ReadFile(d / "ZATA.TXT"), CommandBlockBytes("2"));

  // The file shrinks: the exchange fails and the last good block stays.
  WriteBytes(d / "DATA.TXT", block.substr(0, 400));
  // DATA.TXT must be exactly 512 bytes: 400 is refused here and 513 below, both without touching
  // the buffer.
  EXPECT_EQ(PollExchange(link), 1);
  EXPECT_EQ(Buffer(), block);
  WriteBytes(d / "DATA.TXT", block + "x");
  EXPECT_EQ(PollExchange(link), 1);
  EXPECT_EQ(Buffer(), block);
}

// Breaks each file call of a poll in turn. The order behind the table's numbers is open, write and
// close on the command file, then open, size, read and close on the data file, so the second
// OpenFile is the data file's.
TEST_F(Transport, PollExchangeFaultsAreFailures) {
  TempDir d;
  UseDrive(d);
  const std::string block = Padded("d1,Z");
  WriteBytes(d / "DATA.TXT", block);
  struct Case {
    const char* name;
    fault::Call call;
    long nth;
    fault::Outcome how;
  } cases[] = {
      {"command open", fault::Call::OpenFile, 1, fault::Outcome::Fail},
      {"short command write", fault::Call::WriteAt, 1, fault::Outcome::Short},
      {"failed command write", fault::Call::WriteAt, 1, fault::Outcome::Fail},
      {"data open", fault::Call::OpenFile, 2, fault::Outcome::Fail},
      {"size", fault::Call::FileSize, 1, fault::Outcome::Fail},
      {"short read", fault::Call::ReadAt, 1, fault::Outcome::Short},
      {"failed read", fault::Call::ReadAt, 1, fault::Outcome::Fail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restarts the counts, so that nth and the open and close totals below refer to this one
    // exchange. A failed open is counted but has nothing to close: with "data open" there are two
    // opens and one close.
    fault::Reset();
    fault::FailNth(c.call, c.nth, c.how);
    EXPECT_EQ(PollExchange(link), 1);
    // Every open was closed again, fault or not.
    EXPECT_EQ(fault::Calls(fault::Call::CloseFile),
              fault::Calls(fault::Call::OpenFile) - (c.call == fault::Call::OpenFile ? 1 : 0));
    fault::Reset();
    EXPECT_EQ(PollExchange(link), 0); // the next exchange is unaffected
  }
  WriteBytes(d / "DATA.TXT", block);
  // A poll doesn't create DATA.TXT, so a missing one is a failed exchange.
  linktest::fs::remove(d / "DATA.TXT");
  EXPECT_EQ(PollExchange(link), 1);
}

// The scan over folders standing in for volumes.
class VolumeScan : public Transport {
 protected:
  // The override takes a pointer, so the list is kept in the fixture rather than in a temporary;
  // TearDown drops the override before the fixture is destroyed.
  void Scan(const std::vector<plat::FakeVolume>& v) {
    volumes = v;
    plat::SetVolumeOverride(&volumes);
  }
  std::vector<plat::FakeVolume> volumes;
};

// Each folder before the winner is passed over for a different reason: not removable, no DATA.TXT,
// one byte short, one byte long. The winner's block must already be in the buffer when the scan
// returns, so no further poll is needed to get it.
TEST_F(VolumeScan, FirstRemovableInstrumentWinsAndNothingElseIsTouched) {
  TempDir fixedDrive("fixed"), noData("nodata"), short511("511"), long513("513"), first("first"),
      second("second");
  const std::string good1 = Padded("M1,Z"), good2 = Padded("M2,Z");
  WriteBytes(fixedDrive / "DATA.TXT", Padded("M9,Z"));
  WriteBytes(short511 / "DATA.TXT", Padded("M5,Z", 511));
  WriteBytes(long513 / "DATA.TXT", Padded("M6,Z", 513));
  WriteBytes(long513 / "ZATA.TXT", std::string(1024, 'k'));
  WriteBytes(first / "DATA.TXT", good1);
  WriteBytes(second / "DATA.TXT", good2);
  Scan({{fixedDrive.str(), false},
        {noData.str(), true},
        {short511.str(), true},
        {long513.str(), true},
        {first.str(), true},
        {second.str(), true}});

  ASSERT_EQ(FindInstrumentDrive(link), 0);
  EXPECT_EQ(link.driveRoot, first.str());
  EXPECT_EQ(link.dataPath, first.str() + "/DATA.TXT");
  EXPECT_EQ(link.commandPath, first.str() + "/ZATA.TXT");
  EXPECT_EQ(Buffer(), good1);

  EXPECT_FALSE(linktest::fs::exists(fixedDrive / "ZATA.TXT"));
  EXPECT_FALSE(linktest::fs::exists(noData / "ZATA.TXT"));
  // The probe sees only that DATA.TXT opens; its size is judged during the exchange, after the "2"
  // has gone out. Wrongly sized volumes therefore do receive a command block.
  EXPECT_EQ(ReadFile(short511 / "ZATA.TXT"), CommandBlockBytes("2"));
  std::string kept = ReadFile(long513 / "ZATA.TXT");
  EXPECT_EQ(kept.substr(0, 512), CommandBlockBytes("2"));
  EXPECT_EQ(kept.size(), 1024u);
  EXPECT_EQ(ReadFile(first / "ZATA.TXT"), CommandBlockBytes("2"));
  EXPECT_FALSE(linktest::fs::exists(second / "ZATA.TXT"));

  // Opens: probe of noData (fails); probe, write, read for 511 and 513 and
  // for the instrument. The fixed volume and the second instrument: none.
  EXPECT_EQ(fault::Calls(fault::Call::OpenFile), 1 + 3 + 3 + 3);
  // Five of the six volumes are asked, since the scan stops at the first good one.
  EXPECT_EQ(fault::Calls(fault::Call::IsRemovable), 5);
}

TEST_F(VolumeScan, NoInstrumentGivesOne) {
  TempDir fixedDrive("fixed"), empty("empty");
  WriteBytes(fixedDrive / "DATA.TXT", Padded("Z"));
  Scan({{fixedDrive.str(), false}, {empty.str(), true}});
  EXPECT_EQ(FindInstrumentDrive(link), 1);
  // The single open is the probe of the empty removable folder; the fixed drive is skipped
  // although its block has the right size.
  EXPECT_EQ(fault::Calls(fault::Call::OpenFile), 1);
  Scan({});
  EXPECT_EQ(FindInstrumentDrive(link), 1);
}

// The mounts differ from machine to machine, so only properties that hold for any list are
// checked, an empty one included.
TEST_F(VolumeScan, RealMountTableIsSortedAndAnswersRemovable) {
  plat::SetVolumeOverride(nullptr);
  std::vector<std::string> roots = plat::ListCandidateVolumes();
  EXPECT_TRUE(std::is_sorted(roots.begin(), roots.end()));
  for (const std::string& r : roots) EXPECT_FALSE(r.empty());
  EXPECT_FALSE(plat::IsRemovableVolume("/no/such/mount"));
}

} // namespace
