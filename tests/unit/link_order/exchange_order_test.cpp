// The order of accesses to the exchange files while commands and polls run
// together. A command written between a poll's "2" and its read of DATA.TXT
// would make the instrument answer the command instead of the poll; the race
// is on the files, not in memory, so only a log of the file calls shows it.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/transport.h"
#include "tests/unit/link_order/recording_files.h"
#include "tests/unit/test_files.h"

namespace {

using recording::Event;
using recording::Op;

std::string Describe(const Event& e) {
  std::ostringstream s;
  const char* ops[] = {"open", "write", "read", "close"};
  s << "thread " << e.thread << " " << ops[static_cast<int>(e.op)] << " " << e.file;
  if (!e.text.empty()) s << " \"" << e.text << "\"";
  return s.str();
}

struct Findings {
  int polls = 0; // exchanges from a "2" to the read of DATA.TXT
  int commandWrites = 0; // other blocks written to ZATA.TXT
  int commandsBetween = 0; // command writes after the first poll began and before the last ended
  std::vector<std::string> intruders; // writes inside a poll exchange
};

Findings Analyse(const std::vector<Event>& log) {
  Findings f;
  bool open = false;
  std::thread::id poller;
  std::size_t firstPoll = log.size(), lastPollEnd = 0;
  std::vector<std::size_t> commandAt;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const Event& e = log[i];
    if (e.op == Op::Write && e.file == "ZATA.TXT" && e.text == "2") {
      if (open) f.intruders.push_back("poll inside a poll: " + Describe(e));
      open = true;
      poller = e.thread;
      if (firstPoll == log.size()) firstPoll = i;
      continue;
    }
    if (open && e.thread == poller && e.op == Op::Read && e.file == "DATA.TXT") {
      open = false;
      ++f.polls;
      lastPollEnd = i;
      continue;
    }
    if (e.op == Op::Write) {
      if (e.file == "ZATA.TXT") {
        ++f.commandWrites;
        commandAt.push_back(i);
      }
      if (open) f.intruders.push_back(Describe(e));
    }
  }
  for (std::size_t at : commandAt)
    if (at > firstPoll && at < lastPollEnd) ++f.commandsBetween;
  return f;
}

TEST(ExchangeOrder, ConcurrentCommandWritesNeverFallInsideAPollExchange) {
  testutil::TempDir drive("order");
  std::string block = "d1,Z";
  block.resize(512, ' ');
  {
    std::ofstream out(drive / "DATA.TXT", std::ios::binary);
    out << block;
  }
  ExchangeLink link;
  ASSERT_EQ(AllocateDataBuffer(link), 0);
  link.driveRoot = drive.str();
  link.dataPath = drive.str() + "/DATA.TXT";
  link.commandPath = drive.str() + "/ZATA.TXT";
  recording::Clear();

  // The senders start once a poll is done, and the polls go on until every
  // command is sent, so all commands fall among the polls however the
  // threads are scheduled.
  constexpr int kMinPolls = 100, kSenders = 3, kCommands = 300;
  std::atomic<int> failures{0}, polls{0}, sendersLeft{kSenders};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (bool last = false; !last;) {
      last = polls >= kMinPolls && sendersLeft == 0; // one more poll after the last command
      if (PollExchange(link) != 0) ++failures;
      ++polls;
    }
  });
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([&, s] {
      while (polls == 0) std::this_thread::yield();
      for (int i = 0; i < kCommands; ++i)
        if (SendCommand(link, ("m" + std::to_string(s) + "," + std::to_string(i)).c_str()) != 0)
          ++failures;
      --sendersLeft;
    });
  }
  for (std::thread& t : threads) t.join();
  ReleaseDataBuffer(link);

  EXPECT_EQ(failures.load(), 0);
  const Findings f = Analyse(recording::Events());
  EXPECT_EQ(f.polls, polls.load());
  EXPECT_EQ(f.commandWrites, kSenders * kCommands);
  EXPECT_EQ(f.commandsBetween, kSenders * kCommands);
  EXPECT_TRUE(f.intruders.empty())
      << f.intruders.size() << " writes inside a poll exchange, the first: " << f.intruders.front();
}

} // namespace
