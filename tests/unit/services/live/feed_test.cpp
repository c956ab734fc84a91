// The manager's thread against the double's live feed: subscribing, routing,
// unsubscribing, reconnecting and stopping, end to end over a real socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "live_double.hpp"
#include "live_names.hpp"
#include "services/live/manager.hpp"
#include "services/live/supervisor.hpp"

namespace kavro::services::live {
namespace {

using namespace std::chrono_literals;
using kavro::testing::run_task;
using testing::is;
using testing::LiveDouble;
using testing::wait_status;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Kind = LiveStatus::Kind;
using Json = nlohmann::json;

using testing::kJobs;
using testing::kSpaces;

// A test's manager and subscriptions are locals, so they are gone before TearDown waits for the
// threads, and the double is destroyed only after that. A manager kept as a fixture member would
// still be alive during the wait.
class LiveFeed : public ::testing::Test {
 protected:
  // No live thread may outlast its test: each stops once its manager is gone.
  void TearDown() override { EXPECT_TRUE(wait_for_live_threads(10s)) << "a live thread did not stop"; }
  LiveDouble live;
};

// The subscription field decides which subscribers get the event; n tells one event from another.
Json event(const std::string& subscription, int n) {
  return {{"subscription", subscription}, {"event_class", "job"}, {"event_type", "updated"}, {"n", n}};
}

// The kind check does not stop the test, so an update without an event yields -1, which no test
// sends, and the caller's comparison fails as well.
int number(const LiveUpdate& update) {
  EXPECT_EQ(update.kind, LiveUpdate::Kind::Event);
  return update.event ? update.event->payload.value("n", -1) : -1;
}

// Follows one connection through its life: connect, add a pattern, drop it again, close when no
// pattern is left, and reconnect for a new subscriber.
TEST_F(LiveFeed, SubscribesRoutesByPatternAndUnsubscribesWhenTheLastSubscriberGoes) {
  auto manager = live.manager();
  LiveSubscription jobs = manager->subscribe(kJobs);
  EXPECT_EQ(wait_status(jobs.status(), is(Kind::Live)), LiveStatus::live());
  Json session = live.sessions().at(0);
  EXPECT_EQ(session["authorization"], "Bearer " + live.service.token);
  EXPECT_EQ(session["userAgent"], "kavro/1.0.1");
  // "40" opens the Socket.IO session and must come before the first subscribe frame.
  EXPECT_THAT(session["received"].get<std::vector<std::string>>(),
              ::testing::ElementsAre("40", R"(42["subscribe_events",{"subscription":"/u/*/j/*/e/*"}])"));

  {
    LiveSubscription spaces = manager->subscribe(kSpaces);
    LiveSubscription more_jobs = manager->subscribe(kJobs);
    // Live must be reached before emitting, or the event could be sent before the double knows the
    // pattern.
    EXPECT_EQ(wait_status(spaces.status(), is(Kind::Live)), LiveStatus::live());
    live.emit(event(kSpaces, 1));
    live.emit(event(kJobs, 2));
    EXPECT_EQ(number(run_task(spaces.next_update())), 1);
    // The first update here is 2, not 1, so the event for the other pattern never entered this
    // queue.
    EXPECT_EQ(number(run_task(jobs.next_update())), 2);
    EXPECT_EQ(number(run_task(more_jobs.next_update())), 2);
  }
  // The spaces pattern lost its last subscriber; the jobs pattern kept one.
  EXPECT_TRUE(live.wait({{"subscribed", kSpaces}, {"present", false}}));
  EXPECT_TRUE(live.wait({{"received", R"(42["unsubscribe_events",{"subscription":"/u/*/s/*/e/*"}])"}}));
  EXPECT_TRUE(live.wait({{"subscribed", kJobs}, {"present", true}}));

  LiveStatus::Kind last = Kind::Live;
  {
    // Taken from the manager because the subscription, with its own status, is given up on the
    // next line.
    auto status = manager->connection_status_reader();
    jobs = LiveSubscription();
    EXPECT_TRUE(live.wait({{"open", 0}}));  // nobody wants anything: the socket is closed
    last = wait_status(status, is(Kind::Idle)).kind;
  }
  EXPECT_EQ(last, Kind::Idle);
  // A new subscriber connects again at once.
  LiveSubscription again = manager->subscribe(kJobs);
  EXPECT_EQ(wait_status(again.status(), is(Kind::Live)), LiveStatus::live());
  // Two sessions show that the new subscriber got a fresh socket and not the old one.
  EXPECT_EQ(live.sessions().size(), 2u);
}

// A subscriber's queue holds 256 updates. The first batch fills both queues exactly; only the fast
// one is emptied before ten more arrive.
TEST_F(LiveFeed, AFullQueueLosesEventsForThatSubscriberWithoutStallingTheOthers) {
  auto manager = live.manager();
  LiveSubscription slow = manager->subscribe(kJobs);
  LiveSubscription fast = manager->subscribe(kJobs);
  wait_status(slow.status(), is(Kind::Live));
  Json first = Json::array();
  for (int i = 0; i < 256; ++i) first.push_back(event(kJobs, i));
  live.emit_all(first);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(number(run_task(fast.next_update())), i);
  Json more = Json::array();
  for (int i = 256; i < 266; ++i) more.push_back(event(kJobs, i));
  live.emit_all(more);
  // The slow subscriber's queue is full; the fast one still gets everything.
  for (int i = 256; i < 266; ++i) ASSERT_EQ(number(run_task(fast.next_update())), i);
  // The slow queue is read only after the fast one has received the last ten, so those came while
  // it was still full. It holds 0 to 255: when there is no room, the newest events are lost, not
  // the oldest.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(number(run_task(slow.next_update())), i);
  live.emit(event(kJobs, 999));
  EXPECT_EQ(number(run_task(slow.next_update())), 999);  // the ten in between were lost for it
}

TEST_F(LiveFeed, EventsRightAfterAWakeReachTheSubscriberWithoutAFurtherFrame) {
  // Each event below comes within the wake interval of the wake that delivered the
  // one before (on any but a very slow machine), so its subscriber is woken by the
  // interval's end: nothing else arrives to wake the connection (the double pings
  // every 25 s).
  auto manager = live.manager();
  LiveSubscription jobs = manager->subscribe(kJobs);
  wait_status(jobs.status(), is(Kind::Live));
  // Each event is read before the next is sent, so a later event cannot carry a delayed one along.
  for (int i = 0; i < 5; ++i) {
    live.emit(event(kJobs, i));
    ASSERT_EQ(number(run_task(jobs.next_update())), i);
  }
}

// Two refusals give waits of 1 s and 2 s, and the third attempt connects. After that success the
// next loss starts again at 1 s, so the record ends as 1, 2, 1.
TEST_F(LiveFeed, ReconnectsAfterTransientFailuresWithADelayThatGrowsAndResets) {
  auto manager = live.manager();
  // Used by both the test and the manager's thread: the mutex guards seen, and hold is atomic
  // because it is read without the lock. The sleep function holds a share of the ownership, so the
  // object lives as long as that function does.
  struct Delays {
    std::mutex mutex;
    std::vector<Clock::duration> seen;
    std::atomic<bool> hold{false};  // then each wait lasts until released
    platform::runtime::WakeHandle release;
  };
  auto delays = std::make_shared<Delays>();
  // Replaced before the first subscribe, so that the first failed attempt already uses it. It
  // records the delay and returns at once unless hold is set, which keeps the test from really
  // waiting. The inner block frees the mutex before the coroutine suspends; otherwise the test
  // could not read seen during a held wait.
  manager->clock.backoff_sleep = [delays](Clock::duration d) -> platform::runtime::Task<void> {
    {
      std::lock_guard lock(delays->mutex);
      delays->seen.push_back(d);
    }
    if (delays->hold) co_await platform::runtime::notified(delays->release);
  };
  live.service.inject({{"path", "/ws/"}, {"status", 503}, {"times", 2}});
  LiveSubscription jobs = manager->subscribe(kJobs);
  EXPECT_EQ(wait_status(jobs.status(), is(Kind::Live)), LiveStatus::live());
  {
    std::lock_guard lock(delays->mutex);
    EXPECT_EQ(delays->seen, (std::vector<Clock::duration>{1s, 2s}));
  }
  // A dropped connection after an acknowledgement waits 1 s again.
  delays->hold = true;
  live.drop_all();
  LiveStatus retrying = wait_status(jobs.status(), is(Kind::Retrying));
  EXPECT_THAT(retrying.message, StartsWith("Dravik live"));
  delays->release.notify();
  EXPECT_EQ(wait_status(jobs.status(), is(Kind::Live)), LiveStatus::live());
  std::lock_guard lock(delays->mutex);
  EXPECT_EQ(delays->seen, (std::vector<Clock::duration>{1s, 2s, 1s}));
}

TEST_F(LiveFeed, TransientFailuresShowTheSupervisorsMessage) {
  auto manager = live.manager();
  auto release = std::make_shared<platform::runtime::WakeHandle>();
  // Holds the retry until released, so that Retrying lasts long enough for its message to be read.
  manager->clock.backoff_sleep = [release](Clock::duration) -> platform::runtime::Task<void> {
    co_await platform::runtime::notified(*release);
  };
  live.service.inject({{"path", "/ws/"}, {"status", 503}, {"times", 1}});
  LiveSubscription jobs = manager->subscribe(kJobs);
  LiveStatus status = wait_status(jobs.status(), is(Kind::Retrying));
  EXPECT_THAT(status.message, StartsWith("Dravik live connection failed: "));
  EXPECT_THAT(status.message, HasSubstr("503"));
  release->notify();
  EXPECT_EQ(wait_status(jobs.status(), is(Kind::Live)), LiveStatus::live());
}

// These failures end in Failed and not in Retrying, since repeating the same attempt by itself is
// not expected to help. The injected 401 applies to one request only, so a second attempt can
// succeed.
TEST_F(LiveFeed, PermanentFailuresWaitForTheWantedPatternsToChange) {
  struct Case {
    std::string name;
    // Runs before the first subscribe, so the connection starts with the changed root or token, or
    // meets the injected refusal.
    std::function<void(LiveManager&)> setup;
    std::string message_start;
  };
  const Case cases[] = {
      {"refused token", [&](LiveManager&) { live.service.inject({{"path", "/ws/"}, {"status", 401}, {"times", 1}}); },
       "Dravik live connection failed: "},
      {"ftp root", [](LiveManager& m) { m.api_root = "ftp://example.com/v1"; }, "Unsupported API scheme 'ftp'"},
      {"line break in the token", [](LiveManager& m) { m.token = "abc\ndef"; }, "Invalid Dravik live credential: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manager = live.manager();
    c.setup(*manager);
    LiveSubscription jobs = manager->subscribe(kJobs);
    LiveStatus failed = wait_status(jobs.status(), is(Kind::Failed));
    EXPECT_THAT(failed.message, StartsWith(c.message_start));
    // The other two cases keep their bad root or token, so a new pattern would only fail again.
    if (c.name == "refused token") {
      // A changed pattern list tries again (the refusal was a one-off).
      LiveSubscription other = manager->subscribe(kSpaces);
      EXPECT_EQ(wait_status(other.status(), is(Kind::Live)), LiveStatus::live());
    }
  }
}

// Both patterns share one connection. The refusal reaches only the status of the pattern's own
// subscriber, while the other goes Live and still receives events.
TEST_F(LiveFeed, ARefusedPatternFailsOnlyItsSubscribers) {
  live.config({{"reject", {{kSpaces, "forbidden"}}}});
  auto manager = live.manager();
  LiveSubscription jobs = manager->subscribe(kJobs);
  LiveSubscription spaces = manager->subscribe(kSpaces);
  EXPECT_EQ(wait_status(spaces.status(), is(Kind::Failed)),
            LiveStatus::failed("Dravik live event subscription denied: forbidden"));
  EXPECT_EQ(wait_status(jobs.status(), is(Kind::Live)), LiveStatus::live());
  live.emit(event(kJobs, 5));
  EXPECT_EQ(number(run_task(jobs.next_update())), 5);
}

// The narrower pattern is covered by the wildcard, so just the wildcard is sent, yet both
// subscribers hear of the change. An update names only the changed keys; the samples themselves
// are fetched from the manager.
TEST_F(LiveFeed, PerfSamplesInBothFormsReachTheStoreAndTheInterestedSubscribers) {
  auto manager = live.manager();
  LiveSubscription computers = manager->subscribe("/u/*/c/*/e/*");
  LiveSubscription box = manager->subscribe("/u/alice/c/box/e/perf");
  wait_status(box.status(), is(Kind::Live));  // follows the wildcard, the only pattern sent
  EXPECT_EQ(manager->wanted_patterns_now(), std::vector<std::string>{"/u/*/c/*/e/*"});
  const Json object = {{"stream_id", "cs_aaaaaaaaaaaaaaaaaaaaaa"}, {"sequence", 1},
                       {"sampled_at", "2026-01-02T03:04:05Z"},     {"interval_ms", 1000},
                       {"cpu_percent", 12}};
  // The array form goes by position: stream, sequence, time, interval, CPU, then four values that
  // are null here. Its sequence and time follow the object's, so it counts as the next sample.
  const Json array = Json::parse(R"(["cs_aaaaaaaaaaaaaaaaaaaaaa",2,"2026-01-02T03:04:06Z",1000,13,null,null,null,null])");
  for (const auto& data : {object, array}) {
    live.emit({{"subscription", "/u/*/c/*/e/*"}, {"event_class", "computer"}, {"event_type", "perf"},
               {"target_fqnp", "/u/alice/c/box"}, {"data", data}});
  }
  LiveUpdate update = run_task(box.next_update());
  ASSERT_EQ(update.kind, LiveUpdate::Kind::MetricsChanged);
  // The key comes from the event's target: /u/alice/c/box becomes alice/box.
  EXPECT_EQ(update.changed_keys, std::vector<std::string>{"alice/box"});
  auto samples = manager->samples_since(box, "alice/box");
  if (samples.size() < 2) {  // the second sample may land in the next batch
    EXPECT_EQ(run_task(box.next_update()).kind, LiveUpdate::Kind::MetricsChanged);
    // A second call returns only what this subscriber has not yet fetched, so appending gives two
    // samples without a repeat.
    auto rest = manager->samples_since(box, "alice/box");
    samples.insert(samples.end(), rest.begin(), rest.end());
  }
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].cpu_percent, 12.0);
  EXPECT_EQ(samples[1].cpu_percent, 13.0);
  EXPECT_EQ(run_task(computers.next_update()).kind, LiveUpdate::Kind::MetricsChanged);
}

TEST_F(LiveFeed, MalformedFramesAreIgnoredAndEndingsAreReported) {
  auto manager = live.manager();
  auto release = std::make_shared<platform::runtime::WakeHandle>();
  manager->clock.backoff_sleep = [release](Clock::duration) -> platform::runtime::Task<void> {
    co_await platform::runtime::notified(*release);
  };
  LiveSubscription jobs = manager->subscribe(kJobs);
  wait_status(jobs.status(), is(Kind::Live));
  for (const char* bad : {"42", "42/ns", "42[", "42[1]", "43[]", "6", "2x"}) live.raw(bad);
  live.raw(R"(42/ns,17["event",{"subscription":"/u/*/j/*/e/*","n":7}])");
  // Reading 7 shows that the bad frames before it neither closed the connection nor reached the
  // subscriber as updates.
  EXPECT_EQ(number(run_task(jobs.next_update())), 7);

  live.close_all(1000, "bye");
  EXPECT_EQ(wait_status(jobs.status(), is(Kind::Retrying)),
            LiveStatus::retrying("Dravik live connection closed (1000: bye)"));
  // One notify ends one held wait, so each ending below needs its own, and Live must return before
  // the next ending is sent.
  release->notify();
  wait_status(jobs.status(), is(Kind::Live));
  // "41" is a Socket.IO disconnect, which is retried; "44" below is a refused connect, which ends
  // in Failed, and its own message is not shown.
  live.raw("41");
  EXPECT_EQ(wait_status(jobs.status(), is(Kind::Retrying)),
            LiveStatus::retrying("Dravik live server closed the event session"));
  release->notify();
  wait_status(jobs.status(), is(Kind::Live));
  live.raw("44{\"message\":\"no\"}");
  EXPECT_EQ(wait_status(jobs.status(), is(Kind::Failed)), LiveStatus::failed("Dravik live Socket.IO connection rejected"));
}

// Leaving the block destroys the subscription first and then the manager; only then may the thread
// end and its socket close.
TEST_F(LiveFeed, TheThreadStopsWhenTheLastOwnerLetsGo) {
  {
    auto manager = live.manager();
    LiveSubscription jobs = manager->subscribe(kJobs);
    wait_status(jobs.status(), is(Kind::Live));
    EXPECT_EQ(live_threads_running(), 1u);
  }
  EXPECT_TRUE(wait_for_live_threads(10s));
  EXPECT_TRUE(live.wait({{"open", 0}}));
}

}  // namespace
}  // namespace kavro::services::live
