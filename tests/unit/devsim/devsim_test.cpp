// The simulator as the program sees it: the bytes of DATA.TXT, its reaction
// to command blocks in ZATA.TXT, and the scenario language.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "tools/devsim/devsim.h"

namespace fs = std::filesystem;
using devsim::Simulator;

namespace {

// Reads a block the way the program's reader does: a tag letter, then its
// fields, each up to a comma (at most 40 characters); Z ends the block.
// With pTwoFields the field after P's value is read as the language.
struct Reading {
  // Fields by tag letter, three for t, u and v and one for the others; a tag that occurs again
  // replaces its earlier entry.
  std::map<char, std::vector<std::string>> tags;
  // Set only when Z is reached within the first 512 bytes.
  bool complete = false;
};
// Characters that are no tag are skipped between items, which takes the reader over padding and
// the rest of an overlong field. Fields are kept as text, so the tests compare the exact notation
// and not a converted number.
Reading ReadLikeProgram(const std::string& block, bool pTwoFields = false) {
  static const std::string kTags = "ABCDFGLMOPQRSTUVWXYZabcdefgklpqstuvxy";
  Reading r;
  size_t pos = 0, n = std::min<size_t>(block.size(), 512);
  auto field = [&]() {
    std::string f;
    // Past the end a field is empty, so a tag cut off there still gets its full count of fields.
    if (pos >= n) {
      ++pos;
      return f;
    }
    // A comma straight away is an empty field, and it is used up here so that the next item starts
    // behind it.
    if (block[pos] == ',') {
      ++pos;
      return f;
    }
    size_t s = pos;
    // At least one character is taken before the three ends are tested: the last byte of the
    // block, a comma next, or 40 characters.
    while (true) {
      f += block[pos];
      size_t i = pos++;
      if (i == n - 1 || (pos < n && block[pos] == ',') || f.size() == 40) break;
    }
    // Steps over the one character behind the field, normally the comma. In "d0.12,Z" the field
    // starts at 1 and has 4 characters, so reading goes on at 6, the Z. After a field cut at 40
    // the skipped character is simply the next one of the text.
    pos = s + f.size() + 1;
    return f;
  };
  while (pos < n) {
    char c = block[pos++];
    if (kTags.find(c) == std::string::npos) continue;
    if (c == 'Z') {
      r.complete = true;
      break;
    }
    int count = (c == 't' || c == 'u' || c == 'v') ? 3 : 1;
    std::vector<std::string> v;
    for (int i = 0; i < count; ++i) v.push_back(field());
    r.tags[c] = v;
    // The language is filed under Q, and a Q item later in the block overwrites it. In
    // "P480.5,Q1," there is no second field, so the whole "Q1" is taken as the language and no Q
    // item is left to correct it.
    if (c == 'P' && pTwoFields) r.tags['Q'] = {field()};
  }
  return r;
}

// A file that is missing reads as an empty string, so a check on its content fails without an
// exception.
std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The block has a fixed 512 bytes, zero-filled behind the carriage return; a longer text would be
// cut. A command that ends in \r itself, like the date, is therefore followed by two of them, and
// only its own belongs to the command text.
std::string CommandBlock(const std::string& text) {
  std::string b = std::string("COMMANDLINE:") + text + "\r";
  b.resize(512, '\0');
  return b;
}

// Each test works in a folder named after itself, so tests do not see each other's files. SetUp
// only deletes what an aborted run left and creates nothing: Open makes the folder, and a test
// that needs it earlier has to create it first.
class SimFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("devsim-test-" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Writes a command the way the program does: in place, never truncating.
  void Send(const std::string& text) {
    fs::path z = root_ / "ZATA.TXT";
    // Opening for reading and writing does not create a file, and opening for writing alone would
    // truncate it, hence the separate empty creation.
    if (!fs::exists(z)) std::ofstream(z, std::ios::binary).close();
    std::fstream f(z, std::ios::in | std::ios::out | std::ios::binary);
    std::string b = CommandBlock(text);
    f.write(b.data(), 512);
    f.close();
    // Two writes within one tick of the file system clock look alike;
    // a fresh time stamp stands for the later write.
    fs::last_write_time(z, fs::last_write_time(z) + std::chrono::seconds(++stamp_));
  }
  std::string Data() { return Slurp(root_ / "DATA.TXT"); }
  Reading Read() { return ReadLikeProgram(Data()); }

  fs::path root_;
  // Has to grow with each write: a constant second added to two writes in the same clock tick
  // would leave their times equal.
  int stamp_ = 0;
};

TEST(DevsimBlock, EveryTagReadsBackAsSetAndTheBlockIsPadded) {
  devsim::State st;
  // One distinctive value per tag, in the notation the reader converts.
  const std::map<std::string, std::string> values = {
      {"A", "29999"}, {"B", "50000"},    {"C", "0.3"},      {"D", "999999"},   {"F", "1.5"},
      {"G", "0.75"},  {"L", "3"},        {"M", "815"},      {"O", "-4"},       {"P", "480.5"},
      {"Q", "0"},     {"R", "3"},        {"S", "4"},        {"T", "0.0057"},   {"U", "-0.25"},
      {"V", "1e-05"}, {"W", "2"},        {"X", "3"},        {"Y", "3.2"},      {"a", "61"},
      {"b", "12.5"},  {"c", "17.75"},    {"d", "0.14"},     {"e", "4.5"},      {"f", "0.25"},
      {"g", "14.5"},  {"k", "12"},       {"l", "7"},        {"p", "250"},      {"q", "9"},
      {"s", "18"},    {"t", "12,05,33"}, {"u", "25,03,07"}, {"v", "15,06,03"}, {"x", "24.5"},
      {"y", "5"}};
  // Fails as soon as the simulator has a tag that the table above lacks, so a new tag cannot go
  // untested.
  ASSERT_EQ(values.size(), devsim::Tags().size());
  for (const auto& kv : values) ASSERT_TRUE(st.Set(kv.first, kv.second, nullptr)) << kv.first;

  std::string text = st.BlockText();
  ASSERT_LT(text.size(), 512u);
  EXPECT_EQ('Z', text.back());
  EXPECT_EQ(std::string::npos, text.find('\0'));

  // The same text must suit both kinds of reader. The one that takes a single field for P meets
  // the extra field as loose characters and must not find a tag in it, which the count of tags
  // would show.
  for (bool pTwo : {false, true}) {
    Reading r = ReadLikeProgram(text + std::string(512 - text.size(), '\0'), pTwo);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(values.size(), r.tags.size());
    for (const auto& kv : values) {
      // Joining with commas restores the notation given to Set, as in 12,05,33 for t.
      std::string joined;
      for (const std::string& f : r.tags[kv.first[0]]) joined += (joined.empty() ? "" : ",") + f;
      EXPECT_EQ(kv.second, joined)
          << "tag " << kv.first << (pTwo ? " (P read with two fields)" : "");
    }
  }
  // Without the extra field a two-field reader of P takes the whole Q item
  // as the language (which converts to 0).
  st.pExtra = false;
  st.Set("Q", "1", nullptr);
  EXPECT_EQ("Q1", ReadLikeProgram(st.BlockText(), true).tags['Q'][0]);
}

TEST(DevsimBlock, NumbersRawTextAndEscapes) {
  EXPECT_EQ("nan", devsim::FormatNumber(std::nan(""), devsim::Kind::Real));
  EXPECT_EQ("-inf", devsim::FormatNumber(-HUGE_VAL, devsim::Kind::Real));
  EXPECT_EQ("1e+300", devsim::FormatNumber(1e300, devsim::Kind::Real));
  // The value is beyond 32 bits and must not be cut or turned into an exponent.
  EXPECT_EQ("99999999999", devsim::FormatNumber(99999999999.0, devsim::Kind::Int));
  devsim::State st;
  std::string err;
  EXPECT_FALSE(st.Set("d", "0.5x", &err));
  EXPECT_NE(std::string::npos, err.find("not a number"));
  EXPECT_FALSE(st.Set("t", "12,05", &err));
  EXPECT_FALSE(st.Set("K", "1", &err)); // not a tag
  ASSERT_TRUE(st.Set("doseRate", "0.25", nullptr));
  EXPECT_EQ("0.25", st.Get("d"));
  // Raw text skips the number check and goes out at full length, here 45 digits against the
  // reader's limit of 40, so that overlong fields can be simulated.
  ASSERT_TRUE(st.SetRaw("d", std::string(45, '7'), nullptr));
  EXPECT_NE(std::string::npos, st.BlockText().find("d" + std::string(45, '7') + ","));

  const std::string bytes = std::string("u25,03,07\r\r\\ \x01\xC1", 15);
  // The space stays as it is, the backslash is doubled, and bytes outside printable ASCII become
  // \x and two hex digits, which is what makes the way back exact.
  EXPECT_EQ("u25,03,07\\r\\r\\\\ \\x01\\xC1", devsim::Escape(bytes));
  EXPECT_EQ(bytes, devsim::Unescape(devsim::Escape(bytes)));
}

// Each command, written into ZATA.TXT, shows in the next DATA.TXT.
TEST_F(SimFolder, CommandsChangeTheNextStatusBlock) {
  Simulator sim(root_);
  // The automatic changes are switched off so that only commands move the fields. The starting
  // values differ from the results: b=5 and k=3 would give away a command that did not reset them.
  ASSERT_TRUE(
      sim.LoadScenario("set S=1 s=0 b=5 k=3\nauto clock off\nauto b off\nauto a off\n", nullptr));
  ASSERT_TRUE(sim.Open(nullptr));
  struct Case {
    const char* command;
    char tag;
    const char* expect;
  };
  // The cases run in order on one simulator and build on each other: e sets k to 0, then each V
  // adds one, giving 1 and 2.
  const Case cases[] = {
      {"S0", 'S', "0"},
      {"S4", 'S', "4"},
      {"P12.50000", 's', "12.5"},
      {"P0", 's', "0"},
      {"d", 'b', "0"},
      {"T999998.94", 'p', "999998.94"},
      {"C1000.00", 'C', "1000"},
      {"D0.00", 'D', "0"},
      {"A29999.00", 'A', "29999"},
      {"B0.50", 'B', "0.5"},
      {"Q0", 'Q', "0"},
      {"Q1", 'Q', "1"},
      {"R2", 'R', "2"},
      {"e", 'k', "0"},
      {"V", 'k', "1"},
      {"V", 'k', "2"}, // the same text again is a second write (seen on two looks)
      {"u25,03,07\r", 'u', "25,03,07"},
      {"t09,05,04\r", 't', "09,05,04"},
  };
  double now = 0;
  for (const Case& c : cases) {
    Send(c.command);
    // Two looks: a block that reads as the last one counts only on the second.
    sim.Pump(now += 0.01);
    sim.Pump(now += 0.01);
    // Read from DATA.TXT, so the command must have reached the file and not just the simulator's
    // state.
    Reading r = Read();
    EXPECT_TRUE(r.complete);
    std::string joined;
    for (const std::string& f : r.tags[c.tag]) joined += (joined.empty() ? "" : ",") + f;
    EXPECT_EQ(c.expect, joined) << "after " << devsim::Escape(c.command);
  }
  // The exit sequence and unknown texts are logged and change nothing.
  std::string before = sim.Snapshot().BlockText();
  // One look is enough here, because each text differs from the one before it.
  for (const char* c : {"Z", "l0", "a", "S", "x9"}) {
    Send(c);
    sim.Pump(now += 0.01);
  }
  EXPECT_EQ(before, sim.Snapshot().BlockText());

  std::vector<std::string> seen = sim.CommandLog();
  // The 18 cases and these 5 give 23 entries; a command logged on both of its looks would make it
  // more.
  ASSERT_EQ(std::size(cases) + 5, seen.size());
  EXPECT_EQ("u25,03,07\r", seen[16]);
  EXPECT_EQ("x9", seen.back());
  int unknown = 0;
  for (const devsim::LogEntry& e : sim.Log())
    unknown += e.kind == "EVENT" && e.text.find("unknown command") == 0;
  EXPECT_EQ(2, unknown); // "S" without a number and "x9"
}

TEST_F(SimFolder, LogFileLinesAreParseable) {
  // The log lies inside the folder, which must exist before the simulator is constructed with that
  // path.
  fs::create_directories(root_);
  devsim::Options opt;
  opt.logPath = (root_ / "log.txt").string();
  {
    // The inner block destroys the simulator before the log is read. The times in the log are
    // those handed to Pump, so the expected text is exact.
    Simulator sim(root_, opt);
    ASSERT_TRUE(sim.LoadScenario("", nullptr));
    ASSERT_TRUE(sim.Open(nullptr));
    Send("2");
    sim.Pump(0.5);
    Send("u25,03,07\r");
    sim.Pump(1.25);
    sim.Stop();
  }
  EXPECT_EQ("0.000 START " + root_.string() + "\n0.500 CMD 2\n1.250 CMD u25,03,07\\r\n1.250 STOP\n",
            Slurp(root_ / "log.txt"));
}

TEST_F(SimFolder, StaleAndMalformedCommandFiles) {
  fs::create_directories(root_);
  Send("S3"); // left over from an earlier session
  Simulator sim(root_);
  // Open takes what is already in ZATA.TXT as seen, so the old S3 must not run in the new session.
  ASSERT_TRUE(sim.Open(nullptr));
  sim.Pump(0.01);
  EXPECT_TRUE(sim.CommandLog().empty());

  // A block that is no command block is reported once it reads the same twice.
  std::ofstream(root_ / "ZATA.TXT", std::ios::binary) << "HELLO";
  // The first look notes the bytes, the second confirms them, and the third must not report them
  // again.
  sim.Pump(0.02);
  sim.Pump(0.03);
  sim.Pump(0.04);
  std::vector<devsim::LogEntry> log = sim.Log();
  int bad = 0;
  for (const auto& e : log) bad += e.kind == "BAD" && e.text == "HELLO";
  EXPECT_EQ(1, bad);
  EXPECT_TRUE(sim.CommandLog().empty());
}

// A cache-bypassing write shows its new time stamp before its bytes: a look
// in between sees the last block under a new time, which is no command yet.
TEST_F(SimFolder, NewTimeBeforeNewBytesIsNotARepeat) {
  Simulator sim(root_);
  ASSERT_TRUE(sim.Open(nullptr));
  Send("Q0");
  // A text that differs from the last is taken at once, so Q0 is logged on this look.
  sim.Pump(0.01);
  fs::path z = root_ / "ZATA.TXT";
  fs::last_write_time(
      z, fs::last_write_time(z) + std::chrono::seconds(++stamp_)); // the time, not yet the bytes
  // This look finds Q0 under a newer time and may only hold it as a possible repeat. The bytes of
  // "2" arrive before the second look, so the repeat is dropped; acting here would log Q0 twice.
  sim.Pump(0.02);
  Send("2");
  sim.Pump(0.03);
  sim.Pump(0.04);
  EXPECT_EQ((std::vector<std::string>{"Q0", "2"}), sim.CommandLog());
}

// In this mode the simulator zeroes the command file after taking a command. Any text found later
// is then new by its content alone, so three equal V commands count as three although the time
// stamp stands still.
TEST_F(SimFolder, ClearModeSeesRepeatedCommandsWithoutTimestamps) {
  devsim::Options opt;
  opt.clearCommands = true;
  Simulator sim(root_, opt);
  ASSERT_TRUE(sim.LoadScenario("set k=0", nullptr));
  ASSERT_TRUE(sim.Open(nullptr));
  fs::path z = root_ / "ZATA.TXT";
  std::ofstream(z, std::ios::binary).close();
  const fs::file_time_type frozen = fs::last_write_time(z);
  for (int i = 0; i < 3; ++i) {
    std::string b = CommandBlock("V");
    std::ofstream(z, std::ios::binary).write(b.data(), 512);
    fs::last_write_time(z, frozen); // a clock that never moves
    sim.Pump(0.01 * (i + 1));
    EXPECT_EQ(std::string(512, '\0'), Slurp(z)) << "cleared in place, size kept";
  }
  EXPECT_EQ("3", sim.Get("k"));
}

// One simulator goes through the faults in sequence, so the Pump times must not run backwards and
// each step starts from what the earlier rules left. Every size but the two odd ones is 512.
TEST_F(SimFolder, ScriptedFaults) {
  Simulator sim(root_);
  ASSERT_TRUE(
      sim.LoadScenario("set d=0.1\n"
                       "at 1 size 511\n"
                       "at 2 size 513\n"
                       "at 3 size 512\n"
                       "at 3 noz on\n"
                       "at 4 noz off\n"
                       "at 4 random on\n"
                       "at 5 random off\n"
                       "at 5 block \"S1,d0.12,Z\"\n"
                       "at 6 block off\n"
                       "at 6 unplug\n"
                       "at 7 plug\n"
                       "at 8 ramp d 0 1 4\n"
                       "at 10 freeze on\n",
                       nullptr));
  ASSERT_TRUE(sim.Open(nullptr));
  EXPECT_EQ(512u, Data().size());
  sim.Pump(1);
  EXPECT_EQ(511u, Data().size());
  sim.Pump(2);
  std::string big = Data();
  ASSERT_EQ(513u, big.size());
  EXPECT_TRUE(ReadLikeProgram(big).complete);
  EXPECT_EQ('\0', big[512]);
  sim.Pump(3);
  std::string noz = Data();
  // Only the Z is gone: the size and the fields stay right, so a reader can notice the fault by
  // the missing end alone.
  ASSERT_EQ(512u, noz.size());
  EXPECT_FALSE(ReadLikeProgram(noz).complete);
  EXPECT_EQ("0.1", ReadLikeProgram(noz).tags['d'][0]) << "the fields are all there";
  EXPECT_EQ(std::string::npos, noz.find('Z'));
  sim.Pump(4);
  std::string rnd = Data();
  EXPECT_EQ(512u, rnd.size());
  EXPECT_NE(0, rnd.compare(0, 3, "A30"));
  sim.Pump(5);
  // The given text has 10 characters, and 502 zeros fill it up to 512.
  EXPECT_EQ(std::string("S1,d0.12,Z") + std::string(502, '\0'), Data());
  sim.Pump(6);
  EXPECT_FALSE(fs::exists(root_ / "DATA.TXT"));
  Send("S3");
  sim.Pump(6.5);
  EXPECT_EQ("1", sim.Get("S")) << "an unplugged instrument does not act";
  EXPECT_EQ(1u, sim.CommandLog().size()) << "but the command is logged";
  sim.Pump(7);
  // The d0.12 was only in the fixed block text; with that off, the state's own 0.1 is back.
  EXPECT_EQ("0.1", Read().tags['d'][0]);
  // The ramp runs from 8 to 12, so at 9 the state has reached (9 - 8) / 4 = 0.25, but the file
  // keeps 0.1 until the poll command "2" asks for a new block.
  sim.Pump(9);
  EXPECT_EQ("0.1", Read().tags['d'][0]) << "values change in DATA.TXT on a poll";
  Send("2");
  sim.Pump(9);
  EXPECT_EQ("0.25", Read().tags['d'][0]) << "a quarter of the ramp";
  Send("2");
  sim.Pump(12);
  // The ramp has ended at 1 inside the simulator, while the freeze from 10 on holds the file at
  // the last block, even against a poll.
  EXPECT_EQ("1", sim.Get("d"));
  EXPECT_EQ("0.25", Read().tags['d'][0]) << "frozen";
}

TEST_F(SimFolder, SlowDeviceAnswersThePollLate) {
  Simulator sim(root_);
  ASSERT_TRUE(sim.LoadScenario("set d=0.1\nslow 1.5\n", nullptr));
  ASSERT_TRUE(sim.Open(nullptr));
  sim.Set("d", "0.7");
  Send("2");
  // The poll is noticed at 10, so with a delay of 1.5 the answer is due at 11.5: not there at 11,
  // there at 11.6.
  sim.Pump(10);
  sim.Pump(11);
  EXPECT_EQ("0.1", Read().tags['d'][0]);
  sim.Pump(11.6);
  EXPECT_EQ("0.7", Read().tags['d'][0]);
}

TEST_F(SimFolder, ThreadsRunItInRealTime) {
  devsim::Options opt;
  opt.tickSeconds = 0.001;
  Simulator sim(root_, opt);
  ASSERT_TRUE(sim.LoadScenario("set S=1", nullptr));
  ASSERT_TRUE(sim.Start(nullptr));
  Send("S3");
  // Waits for the command itself, with 10 seconds as the limit, and not for a fixed time that a
  // busy machine could overrun. Stop comes before the checks so that they do not race the
  // simulator's threads.
  ASSERT_TRUE(sim.WaitForCommands(1, 10.0));
  sim.Stop();
  EXPECT_EQ("S3", sim.CommandLog()[0]);
  EXPECT_EQ("3", Read().tags['S'][0]);
}

TEST(DevsimScenario, LinesAndErrors) {
  devsim::Scenario s;
  std::string err;
  ASSERT_TRUE(
      devsim::ParseScenario("# comment\n\n"
                            "set S=1 Y=\"3.2 beta\" t=12,05,33   # trailing comment\n"
                            "at 2.5 raw d=\"1,2\\x00\"\n"
                            "every 0.7 from 3 until 10 walk d 0.02 0.05 0.6\n"
                            "every 40 drift doseRate 0.3 0.5 7\n"
                            "at 20 slow 1.5\n",
                            &s, &err))
      << err;
  ASSERT_EQ(5u, s.rules.size());
  EXPECT_EQ(3, s.rules[0].line);
  EXPECT_EQ(devsim::Action::Set, s.rules[0].action.type);
  EXPECT_EQ("3.2 beta", s.rules[0].action.assigns[1].second);
  EXPECT_EQ(2.5, s.rules[1].at);
  // The length is given because the escaped \x00 becomes a real zero byte, at which a plain
  // literal would end.
  EXPECT_EQ(std::string("1,2\0", 4), s.rules[1].action.assigns[0].second);
  EXPECT_EQ(0.7, s.rules[2].every);
  // The start given by "from" shares the field that "at" uses for its time.
  EXPECT_EQ(3, s.rules[2].at);
  EXPECT_EQ(10, s.rules[2].until);
  EXPECT_EQ("d", s.rules[3].action.tag);
  EXPECT_EQ(1.5, s.rules[4].action.a);

  struct Bad {
    const char* line;
    const char* message;
  };
  const Bad bad[] = {
      {"frobnicate", "unknown action 'frobnicate'"},
      {"set d=abc", "'abc' is not a number"},
      {"set K=1", "unknown tag 'K'"},
      {"set d", "expected TAG=VALUE"},
      {"at -1 set d=1", "at needs a time"},
      {"at set d=1", "at needs a time"},
      {"every 0 walk d 1 0 2", "period of at least"},
      {"ramp d 0 1", "usage: ramp TAG FROM TO SECONDS"},
      {"ramp t 0 1 2", "cannot change gradually"},
      {"walk d 0.1 2 1", "MIN is above MAX"},
      {"size 70000", "size:"},
      {"noz maybe", "usage: noz on|off"},
      {"auto z on", "usage: auto"},
      {"unplug now", "usage: unplug [all]"},
      {"block \"S1,", "unterminated quote"},
      {"at 3", "missing action"},
  };
  for (const Bad& b : bad) {
    // A valid first line puts the faulty one second, so the message must give the right line and
    // not just the first.
    std::string text = std::string("set d=1\n") + b.line + "\n";
    EXPECT_FALSE(devsim::ParseScenario(text, &s, &err)) << b.line;
    EXPECT_EQ(0u, err.find("line 2: ")) << err;
    EXPECT_NE(std::string::npos, err.find(b.message)) << b.line << " -> " << err;
  }
  for (const std::string& name : devsim::BuiltinScenarioNames()) {
    std::string text;
    ASSERT_TRUE(devsim::BuiltinScenario(name, &text));
    EXPECT_TRUE(devsim::ParseScenario(text, &s, &err)) << name << ": " << err;
  }
}

// The demo scenario must cross the threshold now and then, in both directions.
TEST_F(SimFolder, LivelyCrossesTheThreshold) {
  std::string text;
  ASSERT_TRUE(devsim::BuiltinScenario("lively", &text));
  Simulator sim(root_);
  ASSERT_TRUE(sim.LoadScenario(text, nullptr));
  ASSERT_TRUE(sim.Open(nullptr));
  int ups = 0, downs = 0;
  bool above = false;
  // Steps of 0.7 up to 199.5 in simulated time, so the test runs without waiting.
  for (double t = 0; t < 200; t += 0.7) {
    sim.Pump(t);
    devsim::State st = sim.Snapshot();
    bool now = st.Num('d') > st.Num('C');
    // Counts changes and not samples: an up needs the value above C now and not before. Starting
    // with above false makes a first sample over the threshold count as an up.
    ups += now && !above;
    downs += !now && above;
    above = now;
    EXPECT_GT(st.Num('g'), 0.0);
  }
  EXPECT_GE(ups, 4);
  EXPECT_GE(downs, 4);
  EXPECT_EQ("1", sim.Get("S"));
  EXPECT_GT(sim.Snapshot().Num('a'), 190.0);
}

} // namespace
