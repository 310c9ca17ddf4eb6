/*
 * Runs the alert dispatcher against sinks made of lambdas that succeed, refuse or hang on cue,
 * then checks the forms one alert takes for its receivers. The queue tests call Start before the
 * first Post, and Finish gives the queues a limited time to empty and says whether they did. What
 * happened is then read from the recorded log lines and the ids the sinks took. Sinks run away
 * from the posting thread, so what they share with a test sits behind a mutex or in an atomic.
 */
#include <gtest/gtest.h>

#include <map>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/alert_message.h"
#include "cli/alert_queue.h"

namespace {

using cli::AlertDispatcher;
using cli::AlertMessage;
using cli::AlertSink;

// One mutex guards both lists. Each test declares its Recorder before the dispatcher, so it is
// destroyed after the dispatcher whose callbacks refer to it.
struct Recorder {
  std::mutex m;
  std::vector<std::string> log;
  std::vector<unsigned long long> got; // ids taken, in order
  void Log(const std::string& s) {
    std::lock_guard<std::mutex> g(m);
    log.push_back(s);
  }
  int Count(const std::string& part) {
    std::lock_guard<std::mutex> g(m);
    int n = 0;
    // Adds one for each line that holds the part, however often the part occurs in it.
    for (const std::string& l : log) n += l.find(part) != std::string::npos;
    return n;
  }
};

// The time is fixed so that log lines can be matched whole. Language, status and mean stay at
// their defaults; tests that need them set them.
AlertMessage Msg(unsigned long long id) {
  AlertMessage m;
  m.id = id;
  m.event.kind = cli::AlertKind::Start;
  m.event.reason = "mean";
  m.time = "2026-12-24T10:00:00.000+00:00";
  return m;
}

// Short waits between tries, so a refusing sink is retried many times within a test's time limit.
cli::AlertQueueConfig Fast(std::size_t capacity = 100) {
  cli::AlertQueueConfig c;
  c.capacity = capacity;
  c.firstBackoff = 0.01;
  c.maxBackoff = 0.05;
  return c;
}

TEST(AlertDispatcher, ASinkThatIsDownGetsEveryMessageInOrderWhenItReturns) {
  Recorder rec;
  std::atomic<int> attempts{0};
  AlertSink flaky{"flaky", [&](const AlertMessage& m, std::string* d) {
                    // fetch_add returns the count before this call, so calls 0 to 3 are refused.
                    // Order is kept, so all four refusals fall on message 1, and five messages
                    // take nine calls.
                    if (attempts.fetch_add(1) < 4) {
                      *d = "connection refused";
                      return false;
                    }
                    std::lock_guard<std::mutex> g(rec.m);
                    rec.got.push_back(m.id);
                    return true;
                  }};
  AlertDispatcher d({flaky}, Fast(), [&](bool, const std::string& s) { rec.Log(s); });
  ASSERT_TRUE(d.Start());
  for (unsigned long long id = 1; id <= 5; ++id) d.Post(Msg(id));
  // True means that nothing is left to send, which is why got can be read next without the lock.
  EXPECT_TRUE(d.Finish(10));
  EXPECT_EQ(rec.got, (std::vector<unsigned long long>{1, 2, 3, 4, 5}));
  EXPECT_EQ(rec.Count("failed (connection refused)"), 4);
  EXPECT_EQ(rec.Count(": sent"), 5);
  EXPECT_EQ(rec.Count("#1 start (mean)"), 5); // four failures and the send, each logged
  EXPECT_EQ(d.Pending(), 0u);
}

TEST(AlertDispatcher, AHangingSinkHoldsBackOnlyItsOwnQueue) {
  Recorder rec;
  std::mutex gate;
  std::condition_variable cv;
  bool open = false;
  AlertSink stuck{"stuck", [&](const AlertMessage&, std::string*) {
                    std::unique_lock<std::mutex> lk(gate);
                    // The condition is tested under the gate, so a sink that arrives after the
                    // opening passes without waiting.
                    cv.wait(lk, [&] { return open; });
                    return true;
                  }};
  std::atomic<int> fine{0};
  AlertSink quick{"quick", [&](const AlertMessage&, std::string*) {
                    fine.fetch_add(1);
                    return true;
                  }};
  AlertDispatcher d({stuck, quick}, Fast(), [&](bool, const std::string& s) { rec.Log(s); });
  ASSERT_TRUE(d.Start());
  for (unsigned long long id = 1; id <= 3; ++id) d.Post(Msg(id));
  // The deadline turns a held-back quick sink into a failed check instead of an endless loop.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (fine.load() < 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // EXPECT, not ASSERT: returning here would destroy the dispatcher while the stuck sink still
  // waits for the gate.
  EXPECT_EQ(fine.load(), 3);
  EXPECT_EQ(d.Pending(), 3u); // all three still wait for the stuck one
  {
    std::lock_guard<std::mutex> g(gate);
    // Set under the gate, so the sink cannot miss the wake-up between testing the condition and
    // going to sleep.
    open = true;
  }
  cv.notify_all();
  EXPECT_TRUE(d.Finish(5));
}

TEST(AlertDispatcher, AFullQueueDropsItsOldestAndTheEndNamesWhatWasLeft) {
  Recorder rec;
  AlertSink down{"down", [](const AlertMessage&, std::string* d) {
                   *d = "HTTP 503";
                   return false;
                 }};
  AlertDispatcher d({down}, Fast(3), [&](bool, const std::string& s) { rec.Log(s); });
  ASSERT_TRUE(d.Start());
  // With room for three, message 4 pushes out 1 and message 5 pushes out 2, leaving 3, 4 and 5.
  for (unsigned long long id = 1; id <= 5; ++id) d.Post(Msg(id));
  EXPECT_EQ(d.Pending(), 3u);
  EXPECT_FALSE(d.Finish(0.2));
  EXPECT_EQ(rec.Count("dropped unsent"), 2);
  EXPECT_EQ(rec.Count("#1 start (mean) of 2026-12-24T10:00:00.000+00:00 to down: dropped"), 1);
  EXPECT_EQ(rec.Count("#2 start (mean) of 2026-12-24T10:00:00.000+00:00 to down: dropped"), 1);
  // 3, 4 and 5 are named at the end (the one under way as "outcome unknown").
  for (const char* id : {"#3 ", "#4 ", "#5 "}) {
    SCOPED_TRACE(id);
    // Which message is in the sink at the deadline depends on timing. The sum of both wordings
    // must be 1, so a message named twice fails as well as one not named.
    EXPECT_EQ(rec.Count(std::string(id) + "start (mean) of 2026-12-24T10:00:00.000+00:00 to "
                                          "down: not sent") +
                  rec.Count(std::string(id) + "start (mean) of 2026-12-24T10:00:00.000+00:00 to "
                                              "down: still being sent"),
              1);
  }
}

TEST(AlertDispatcher, ATestGoesOnceToEverySinkAndFailsWhenOneRefuses) {
  Recorder rec;
  int a = 0, b = 0;
  // Each lambda counts its call and answers in one expression: ++a > 0 is true, ++b < 0 is false.
  AlertSink yes{"yes", [&](const AlertMessage&, std::string*) { return ++a > 0; }};
  AlertSink no{"no", [&](const AlertMessage&, std::string*) { return ++b < 0; }};
  AlertDispatcher both({yes, no}, Fast(), [&](bool, const std::string& s) { rec.Log(s); });
  // SendOnce needs no Start, and a refusal is not retried.
  EXPECT_FALSE(both.SendOnce(Msg(1)));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1); // each sink once, the refusing one too
  AlertDispatcher one({yes}, Fast(), [&](bool, const std::string& s) { rec.Log(s); });
  EXPECT_TRUE(one.SendOnce(Msg(2)));
}

TEST(AlertMessage, TheSinksFormsCarryTheReadingAndTheEvent) {
  AlertMessage m = Msg(7);
  m.event.hasMean = true;
  m.event.mean = 0.42;
  // The reading's time differs from the message's, so the texts below show that they give the
  // message's time.
  m.status = nlohmann::json::parse(
      R"({"mode":"gamma","value":0.45,"unit":"uSv/h","threshold":0.3,"alarm":true,"dose":1.5,)"
      R"("device":{"serial":20417},"time":"2026-12-24T09:59:59.300+00:00"})");
  const nlohmann::json j = cli::AlertJson(m);
  EXPECT_EQ(j["event"], "start");
  EXPECT_EQ(j["reason"], "mean");
  EXPECT_EQ(j["mean"], 0.42);
  EXPECT_EQ(j["value"], 0.45); // the status object's own keys stay
  EXPECT_EQ(j["device"]["serial"], 20417);
  std::map<std::string, std::string> env;
  // Put in a map for lookup by name; a name that is absent reads as an empty string and fails its
  // check.
  for (const auto& [k, v] : cli::AlertEnvironment(m)) env[k] = v;
  EXPECT_EQ(env["DOSEDESK_EVENT"], "start");
  EXPECT_EQ(env["DOSEDESK_VALUE"], "0.45");
  EXPECT_EQ(env["DOSEDESK_UNIT"], "uSv/h");
  EXPECT_EQ(env["DOSEDESK_MODE"], "gamma");
  EXPECT_EQ(env["DOSEDESK_SERIAL"], "20417");
  // The JSON true becomes "1", as environment values are text.
  EXPECT_EQ(env["DOSEDESK_ALARM"], "1");
  EXPECT_EQ(env["DOSEDESK_MEAN"], "0.42");
  EXPECT_EQ(nlohmann::json::parse(env["DOSEDESK_JSON"]), j);
  EXPECT_EQ(cli::AlertText(m),
            "dosedesk 20417: alert start (mean): gamma 0.45 uSv/h, threshold 0.3, mean 0.42, "
            "alarm on at 2026-12-24T10:00:00.000+00:00");
  // A Russian instrument's alert is in Russian, the mode as its window names
  // it; the keys for scripts stay as they are.
  m.language = 0;
  EXPECT_EQ(cli::AlertText(m),
            "dosedesk 20417: начало тревоги (среднее): Гамма 0.45 uSv/h, порог 0.3, среднее 0.42, "
            "тревога включена в 2026-12-24T10:00:00.000+00:00");
  EXPECT_EQ(cli::AlertSubject(m), "dosedesk 20417: начало тревоги (среднее)");
  EXPECT_EQ(cli::AlertJson(m)["reason"], "mean");
  // The message text follows the language while the reason key does not.
  EXPECT_EQ(cli::AlertJson(m)["message"], cli::AlertText(m));

  // A lost instrument before any block: no reading, and nothing made up.
  AlertMessage lost;
  lost.event.kind = cli::AlertKind::Lost;
  lost.event.reason = "lost";
  lost.time = "T";
  // The five names let through can be filled from the event and its time alone; the others would
  // need a reading.
  for (const auto& [k, v] : cli::AlertEnvironment(lost)) {
    if (k != "DOSEDESK_EVENT" && k != "DOSEDESK_REASON" && k != "DOSEDESK_TIME" &&
        k != "DOSEDESK_MESSAGE" && k != "DOSEDESK_JSON") {
      EXPECT_EQ(v, "") << k;
    }
  }
}

} // namespace
