#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/alert_keep.h"
#include "cli/alert_queue.h"
#include "platform/fault.h"

namespace {

using cli::AlertDispatcher;
using cli::AlertMessage;
using cli::AlertSink;

struct Folder {
  std::string path;
  Folder() {
    char name[] = "/tmp/dd-alert-keep-XXXXXX";
    path = mkdtemp(name);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string File() const { return path + "/" + cli::kKeptAlertsFile; }
};

AlertMessage Msg(unsigned long long id, cli::AlertKind kind = cli::AlertKind::Start) {
  AlertMessage m;
  m.id = id;
  m.event.kind = kind;
  m.event.reason = "mean";
  m.event.hasMean = true;
  m.event.mean = 0.45;
  m.time = "2026-12-24T10:00:0" + std::to_string(id % 10) + ".000+00:00";
  m.status = {{"mode", "gamma"}, {"value", 0.5}, {"device", {{"serial", 20417}}}};
  m.language = 0;
  return m;
}

cli::AlertQueueConfig Keeping(const std::string& file, std::size_t capacity = 100) {
  cli::AlertQueueConfig c;
  c.capacity = capacity;
  c.firstBackoff = 0.01;
  c.maxBackoff = 0.05;
  c.keepFile = file;
  return c;
}

struct Log {
  std::mutex m;
  std::vector<std::string> lines;
  AlertDispatcher::Log Sink() {
    return [this](bool, const std::string& s) {
      std::lock_guard<std::mutex> g(m);
      lines.push_back(s);
    };
  }
  int Count(const std::string& part) {
    std::lock_guard<std::mutex> g(m);
    int n = 0;
    for (const std::string& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
};

AlertSink Down(const std::string& key) {
  return {"down " + key, [](const AlertMessage&, std::string*) { return false; }, key};
}

// What a sink that is down could not take is on disk, in order, at every
// moment; the next run sends it first, bounded as the queue is, and new
// messages follow it.
TEST(AlertKeep, ThePendingMessagesOfOneRunAreSentFirstByTheNext) {
  Folder dir;
  Log log1;
  {
    AlertDispatcher d({Down("hook"), Down("mail")}, Keeping(dir.File()), log1.Sink());
    ASSERT_TRUE(d.Start());
    d.Post(Msg(1));
    d.Post(Msg(2, cli::AlertKind::Reminder));
    d.Post(Msg(3, cli::AlertKind::End));
    // On disk already, before any end: a kill now loses none.
    std::vector<cli::KeptAlerts> kept;
    std::string why;
    ASSERT_TRUE(cli::LoadKeptAlerts(dir.File(), &kept, &why)) << why;
    ASSERT_EQ(kept.size(), 2u);
    for (const cli::KeptAlerts& k : kept) {
      ASSERT_EQ(k.messages.size(), 3u) << k.sink;
      EXPECT_EQ(k.messages[0].id, 1u);
      EXPECT_EQ(k.messages[2].event.kind, cli::AlertKind::End);
    }
    // Every field a sink uses comes back as it was.
    const AlertMessage& back = kept[0].messages[1];
    const AlertMessage want = Msg(2, cli::AlertKind::Reminder);
    EXPECT_EQ(back.event.kind, want.event.kind);
    EXPECT_EQ(back.event.reason, want.event.reason);
    EXPECT_EQ(back.event.hasMean, want.event.hasMean);
    EXPECT_EQ(back.event.mean, want.event.mean);
    EXPECT_EQ(back.time, want.time);
    EXPECT_EQ(back.status, want.status);
    EXPECT_EQ(back.language, want.language);
    EXPECT_FALSE(d.Finish(0));
  }
  EXPECT_EQ(log1.Count("kept in \"" + dir.File() + "\" for the next start"), 6);

  // The next run: the hook is up again, the mail sink is no longer set up,
  // and a queue of two keeps the newest two.
  Log log2;
  std::mutex m;
  std::vector<unsigned long long> got;
  AlertSink up{"up hook",
               [&](const AlertMessage& msg, std::string*) {
                 std::lock_guard<std::mutex> g(m);
                 got.push_back(msg.id);
                 return true;
               },
               "hook"};
  {
    AlertDispatcher d({up}, Keeping(dir.File(), 2), log2.Sink());
    ASSERT_TRUE(d.Start());
    EXPECT_EQ(d.LastKeptId(), 3u);
    // A new one once the kept ones went (posted earlier, it would push the
    // oldest out of the full queue of two, as it should).
    for (int i = 0; i < 500 && d.Pending() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    d.Post(Msg(d.LastKeptId() + 1));
    EXPECT_TRUE(d.Finish(10));
  }
  EXPECT_EQ(got, (std::vector<unsigned long long>{2, 3, 4}));
  EXPECT_EQ(log2.Count("up hook: 2 alerts kept from before the restart, sent first"), 1);
  EXPECT_EQ(log2.Count("3 alerts kept for mail dropped"), 1);
  std::vector<cli::KeptAlerts> kept;
  std::string why;
  ASSERT_TRUE(cli::LoadKeptAlerts(dir.File(), &kept, &why)) << why;
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].messages.empty()); // all sent: nothing left to send again
}

// One folder, one program's queues: a second program given the same folder
// would rewrite the file with its own at its first change, and the first's
// pending messages would be gone. It is refused before it reads or writes a
// byte there; once the first has ended, the folder is free again.
TEST(AlertKeep, ASecondProgramOnTheSameFolderIsRefusedAndTouchesNothing) {
  Folder dir;
  Log log1, log2, log3;
  auto first = std::make_unique<AlertDispatcher>(std::vector<AlertSink>{Down("hook")},
                                                 Keeping(dir.File()), log1.Sink());
  ASSERT_TRUE(first->Start());
  first->Post(Msg(1));
  std::ifstream in(dir.File(), std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(before.empty());
  {
    AlertDispatcher second({Down("hook")}, Keeping(dir.File()), log2.Sink());
    EXPECT_FALSE(second.Start());
    EXPECT_EQ(log2.Count("another dosedesk-cli keeps its pending alerts in \"" + dir.path + "\""), 1);
    EXPECT_EQ(log2.Count("kept from before the restart"), 0);
  }
  std::ifstream again(dir.File(), std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), before);
  EXPECT_FALSE(first->Finish(0));
  first.reset();
  AlertDispatcher third({Down("hook")}, Keeping(dir.File()), log3.Sink());
  EXPECT_TRUE(third.Start());
  EXPECT_EQ(third.LastKeptId(), 1u);
  EXPECT_FALSE(third.Finish(0));
}

std::vector<unsigned long long> KeptIds(const std::string& file) {
  std::vector<cli::KeptAlerts> kept;
  std::string why;
  std::vector<unsigned long long> ids;
  if (!cli::LoadKeptAlerts(file, &kept, &why) || kept.size() != 1) return {999};
  for (const AlertMessage& m : kept[0].messages) ids.push_back(m.id);
  return ids;
}

// Whichever call of a save fails, the file holds the list before it or the
// list after it, never a piece; a disk that keeps failing is said once, and
// its recovery once.
TEST(AlertKeep, EveryFailedSaveLeavesTheOldListOrTheNewAndIsSaidOncePerStreak) {
  namespace fault = plat::fault;
  Folder dir;
  Log log;
  AlertDispatcher d({Down("hook")}, Keeping(dir.File()), log.Sink());
  ASSERT_TRUE(d.Start());
  fault::Reset();
  d.Post(Msg(1));
  const long calls = fault::CallsAny(); // of one save
  ASSERT_GT(calls, 2);
  std::vector<unsigned long long> onDisk = {1}, queued = {1};
  unsigned long long next = 2;
  for (long n = 1; n <= calls; ++n) {
    SCOPED_TRACE(n);
    fault::Reset();
    fault::FailNthAny(n);
    d.Post(Msg(next));
    fault::Reset();
    queued.push_back(next++);
    const std::vector<unsigned long long> got = KeptIds(dir.File());
    EXPECT_TRUE(got == onDisk || got == queued) << got.size() << " " << queued.size();
    onDisk = got;
  }
  // No temporary is left behind by any of them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                          std::filesystem::directory_iterator()),
            1);
  d.Post(Msg(next));  // a save that works ends the streak of failures
  queued.push_back(next++);
  EXPECT_EQ(KeptIds(dir.File()), queued);
  // A disk full for a while: one warning, the old list kept, one line when
  // it works again, and then the whole queue on disk.
  const std::string again = "are kept in \"" + dir.File() + "\" again";
  const int before = log.Count("cannot keep the pending alerts"), beforeAgain = log.Count(again);
  fault::Reset();
  fault::FailFrom(fault::Call::Rename, 1);
  const std::vector<unsigned long long> old = KeptIds(dir.File());
  d.Post(Msg(next++));
  d.Post(Msg(next++));
  fault::Reset();
  EXPECT_EQ(log.Count("cannot keep the pending alerts") - before, 1);
  EXPECT_EQ(KeptIds(dir.File()), old);
  d.Post(Msg(next));
  EXPECT_EQ(log.Count(again) - beforeAgain, 1);
  for (unsigned long long id = next - 2; id <= next; ++id) queued.push_back(id);
  EXPECT_EQ(KeptIds(dir.File()), queued);
  EXPECT_FALSE(d.Finish(0));
}

// A file that is not ours is said and set aside by the first write; a
// missing one is a first start.
TEST(AlertKeep, AFileNotOursIsSaidAndReplaced) {
  for (const char* text : {"", "not json", "{\"version\":7,\"sinks\":[]}", "[1,2]"}) {
    SCOPED_TRACE(text);
    Folder dir;
    std::ofstream(dir.File()) << text;
    Log log;
    {
      AlertDispatcher d({Down("hook")}, Keeping(dir.File()), log.Sink());
      ASSERT_TRUE(d.Start());
      d.Post(Msg(1));
      EXPECT_FALSE(d.Finish(0));
    }
    EXPECT_EQ(log.Count("cannot be read"), 1);
    std::vector<cli::KeptAlerts> kept;
    std::string why;
    ASSERT_TRUE(cli::LoadKeptAlerts(dir.File(), &kept, &why)) << why;
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].messages.size(), 1u);
  }
  Folder fresh;
  std::vector<cli::KeptAlerts> kept;
  std::string why;
  EXPECT_TRUE(cli::LoadKeptAlerts(fresh.File(), &kept, &why));
  EXPECT_TRUE(kept.empty());
}

} // namespace
