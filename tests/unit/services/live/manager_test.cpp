/*
 * Plays the connection's part on a manager without a thread: the tests route events, set
 * connection and pattern statuses and announce metric changes, then read what each subscriber
 * gets. Ordinary events go into the queue of each subscriber whose pattern text matches. Perf
 * events go into the metric store instead, and subscribers learn of them only as changed computer
 * keys. Since next_update waits, a test that runs it to its end must first have queued something,
 * announced a change or removed the sender.
 */
#include "services/live/manager.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "support/run_task.hpp"
#include "live_names.hpp"

namespace kavro::services::live {
namespace {

using kavro::testing::run_task;
using Kind = LiveStatus::Kind;

using testing::kJobs;
// This wildcard also covers kBoxPerf, which is why a perf subscription can lean on it below.
const std::string kComputers = "/u/*/c/*/e/*";
const std::string kBoxPerf = "/u/alice/c/box/e/perf";

// A manager whose thread never starts: these tests play the connection themselves.
std::shared_ptr<LiveManager> quiet_manager() {
  auto manager = std::make_shared<LiveManager>();
  manager->start_slot_.reset();
  return manager;
}

SharedLiveEvent event_for(const std::string& subscription, int n = 0) {
  nlohmann::ordered_json payload = {{"subscription", subscription}, {"event_type", "updated"}, {"n", n}};
  return std::make_shared<const LiveEvent>(LiveEvent{"event", std::move(payload)});
}

// The computer is named by the target, not by the subscription, which is the wildcard in each such
// event. The data is left to the caller, so it can also be something that is no sample.
SharedLiveEvent perf_event(const std::string& target, nlohmann::ordered_json data) {
  nlohmann::ordered_json payload = {{"subscription", kComputers},
                                    {"event_class", "computer"},
                                    {"event_type", "perf"},
                                    {"target_fqnp", target},
                                    {"data", std::move(data)}};
  return std::make_shared<const LiveEvent>(LiveEvent{"event", std::move(payload)});
}

TEST(CanonicalComputerPath, Table) {
  // Extra slashes at the ends are dropped, but a capital letter, an empty segment or anything
  // after the name gives no key. A user of 128 characters is the longest accepted.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/u/alice/c/box", "alice/box"},
      {"u/alice/c/box/", "alice/box"},
      {"//u/a_b-9/c/x//", "a_b-9/x"},
      {"/u/Alice/c/box", std::nullopt},
      {"/u/alice/c/box/e/perf", std::nullopt},
      {"/u/alice/j/box", std::nullopt},
      {"/u/alice/c/", std::nullopt},
      {"/u//c/box", std::nullopt},
      {"/u/" + std::string(128, 'a') + "/c/box", std::string(128, 'a') + "/box"},
      {"/u/" + std::string(129, 'a') + "/c/box", std::nullopt},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(canonical_computer_path(path), key) << path;
}

TEST(LiveManager, WantedPatternsCountEachPatternOnceAndFoldPerfIntoTheWildcard) {
  auto manager = quiet_manager();
  {
    LiveSubscription a = manager->subscribe(kJobs);
    LiveSubscription b = manager->subscribe(std::vector<std::string>{kJobs, kJobs});
    EXPECT_EQ(manager->wanted_patterns_now(), std::vector<std::string>{kJobs});
    {
      LiveSubscription perf = manager->subscribe(kBoxPerf);
      LiveSubscription upper = manager->subscribe("/u/Alice/c/box/e/perf");
      // Without the wildcard both perf paths are wanted as they stand, in byte order, where
      // capital A sorts before small a.
      EXPECT_EQ(manager->wanted_patterns_now(), (std::vector<std::string>{kJobs, "/u/Alice/c/box/e/perf", kBoxPerf}));
      LiveSubscription computers = manager->subscribe(kComputers);
      // The wildcard takes in kBoxPerf but not the path with the capital: that one names no
      // canonical computer, so it stays a pattern of its own.
      EXPECT_EQ(manager->wanted_patterns_now(), (std::vector<std::string>{kComputers, kJobs, "/u/Alice/c/box/e/perf"}));
    }
    // Assigning an empty subscription drops the old one.
    a = LiveSubscription();
    EXPECT_EQ(manager->wanted_patterns_now(), std::vector<std::string>{kJobs});  // b still wants it
  }
  EXPECT_TRUE(manager->wanted_patterns_now().empty());
}

TEST(LiveManager, SubscriberStatusesFollowTheConnectionAndTheirPatterns) {
  auto manager = quiet_manager();
  LiveSubscription jobs = manager->subscribe(kJobs);
  LiveSubscription perf = manager->subscribe(kBoxPerf);
  LiveSubscription spaces = manager->subscribe(std::vector<std::string>{"/u/*/s/*/e/*", kJobs});
  EXPECT_EQ(jobs.status().current(), LiveStatus::idle());

  // While the connection is not live, its own status is what subscribers see, whatever their
  // patterns.
  manager->connection_status_.send(LiveStatus::retrying("down"));
  manager->publish_subscription_states();
  EXPECT_EQ(spaces.status().current(), LiveStatus::retrying("down"));

  manager->connection_status_.send(LiveStatus::live());
  // Once the connection is live, the statuses of the single patterns decide. The last subscriber
  // has one live and one failed pattern, and the failure wins.
  manager->pattern_statuses_ = {{kJobs, LiveStatus::live()},
                                {kComputers, LiveStatus::live()},
                                {"/u/*/s/*/e/*", LiveStatus::failed("refused")}};
  manager->publish_subscription_states();
  EXPECT_EQ(jobs.status().current(), LiveStatus::live());
  EXPECT_EQ(perf.status().current(), LiveStatus::live());  // follows the wildcard's status
  EXPECT_EQ(spaces.status().current(), LiveStatus::failed("refused"));

  // A new subscriber gets its status on subscribing, without another publish. Its pattern has no
  // entry yet, so it reads as connecting.
  LiveSubscription repos = manager->subscribe("/u/*/r/*/e/*");  // not acknowledged yet
  EXPECT_EQ(repos.status().current(), LiveStatus::connecting());
  EXPECT_EQ(jobs.status().current(), LiveStatus::live());
}

TEST(LiveManager, EventsReachExactlyTheSubscribersOfTheirPattern) {
  auto manager = quiet_manager();
  LiveSubscription jobs = manager->subscribe(std::vector<std::string>{kJobs, kJobs});
  LiveSubscription both = manager->subscribe(std::vector<std::string>{kJobs, "/u/*/s/*/e/*"});
  LiveSubscription spaces = manager->subscribe("/u/*/s/*/e/*");
  route_live_event(*manager, event_for(kJobs, 1));
  // Patterns are compared as plain text and never expanded, so a missing last character means no
  // match.
  route_live_event(*manager, event_for("/u/*/j/*/e/"));  // not the same text
  // The payload is an array and has no subscription field; routing must pass over it without
  // failing.
  auto no_subscription = std::make_shared<const LiveEvent>(LiveEvent{"event", nlohmann::ordered_json::array()});
  route_live_event(*manager, no_subscription);

  auto first = run_task(jobs.next_update());
  ASSERT_EQ(first.kind, LiveUpdate::Kind::Event);
  EXPECT_EQ(first.event->payload["n"], 1);
  auto shared = run_task(both.next_update());
  EXPECT_EQ(shared.event.get(), first.event.get());  // one event, shared
  route_live_event(*manager, event_for("/u/*/s/*/e/*", 2));
  // This is the subscriber's first update, so none of the earlier events had reached its queue.
  EXPECT_EQ(run_task(spaces.next_update()).event->payload["n"], 2);
  // The second update here is already the event numbered 2, so neither unmatched event was queued
  // in between.
  EXPECT_EQ(run_task(both.next_update()).event->payload["n"], 2);
}

TEST(LiveManager, AFullQueueLosesEventsForThatSubscriberOnly) {
  auto manager = quiet_manager();
  LiveSubscription slow = manager->subscribe(kJobs);
  LiveSubscription fast = manager->subscribe(kJobs);
  // The fast subscriber empties its queue each round, while the slow one fills up with events 0 to
  // 255 and loses number 256.
  for (int i = 0; i < 257; ++i) {
    route_live_event(*manager, event_for(kJobs, i));  // never waits
    EXPECT_EQ(run_task(fast.next_update()).event->payload["n"], i);
  }
  for (int i = 0; i < 256; ++i) EXPECT_EQ(run_task(slow.next_update()).event->payload["n"], i);
  route_live_event(*manager, event_for(kJobs, 300));
  EXPECT_EQ(run_task(slow.next_update()).event->payload["n"], 300);  // room again: queued
}

// The connection routes a burst into one batch: events queue at once, in order and
// within the limit of 256, and the subscribers wake when the batch ends. A subscriber
// dropped meanwhile keeps nothing alive.
TEST(LiveManager, ABatchQueuesAtOnceAndWakesItsSubscribersWhenItEnds) {
  namespace rt = platform::runtime;
  using namespace std::chrono_literals;
  auto manager = quiet_manager();
  LiveSubscription parked = manager->subscribe(kJobs);
  LiveSubscription dropped = manager->subscribe(kJobs);
  LiveSubscription spaces = manager->subscribe("/u/*/s/*/e/*");
  // A weak pointer, so that the test itself does not keep the first event alive.
  std::weak_ptr<const LiveEvent> first;
  std::vector<int> got;
  // With a single thread, the reader runs only when the outer task awaits, which makes the steps
  // below repeatable.
  auto runtime = rt::Runtime::current_thread();
  rt::block_on(runtime, [&]() -> rt::Task<void> {
    auto reader = rt::spawn([&]() -> rt::Task<void> {
      for (;;) {
        LiveUpdate update = co_await parked.next_update();
        if (update.kind != LiveUpdate::Kind::Event) co_return;
        got.push_back(update.event->payload["n"].get<int>());
        // Number 255 is the last one that fits; waiting for another would never end.
        if (got.back() == 255) co_return;
      }
    });
    co_await rt::sleep(0ms);  // the reader parks on its empty queue
    {
      // The inner scope sets the moment of waking: the batch ends at its closing brace, before the
      // join.
      RouteBatch batch;
      for (int i = 0; i < 300; ++i) {
        auto event = event_for(kJobs, i);
        if (i == 0) first = event;
        route_live_event(*manager, event, batch);
      }
      // The batch counts what was routed, including the events that found the queues full.
      EXPECT_EQ(batch.events(), 300u);
      // Gives the reader a turn, so an early wake would show in the check that follows.
      co_await rt::sleep(1ms);
      EXPECT_TRUE(got.empty());  // queued, not woken
      // This queue is full when its subscriber goes, in the middle of the batch; of the three
      // subscribers two remain.
      dropped = LiveSubscription();
      EXPECT_EQ(spaces.manager().subscribers_.size(), 2u);
    }
    auto joined = co_await rt::join(reader);
    EXPECT_TRUE(joined.has_value());
  }());
  std::vector<int> expected(256);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(got, expected);  // the 44 beyond the limit were lost
  EXPECT_TRUE(first.expired());  // nothing queued for the dropped subscriber lingers
}

TEST(LiveManager, PerfEventsGoToTheStoreAndNeverToTheQueues) {
  auto manager = quiet_manager();
  LiveSubscription computers = manager->subscribe(kComputers);
  const nlohmann::ordered_json object = {{"stream_id", "cs_aaaaaaaaaaaaaaaaaaaaaa"},
                                         {"sequence", 1},
                                         {"sampled_at", "2026-01-02T03:04:05Z"},
                                         {"interval_ms", 1000},
                                         {"cpu_percent", 5}};
  // The same kind of sample in its array form, read by position: stream, sequence, time, interval
  // and then the percentage, 7 here.
  const nlohmann::ordered_json array = nlohmann::ordered_json::parse(
      R"(["cs_aaaaaaaaaaaaaaaaaaaaaa",2,"2026-01-02T03:04:06Z",1000,7,null,null,null,null])");
  for (const auto& data : {object, array}) {
    auto event = perf_event("/u/alice/c/box", data);
    // A stored sample yields its computer's key. Routing the same event afterwards must queue
    // nothing.
    EXPECT_EQ(record_perf_event(*manager, *event), "alice/box");
    route_live_event(*manager, event);
  }
  // Data that is no sample is not stored, and it does not fall through to the queues as an
  // ordinary event either.
  auto invalid = perf_event("/u/alice/c/box", nlohmann::ordered_json("not a sample"));
  EXPECT_FALSE(record_perf_event(*manager, *invalid));
  route_live_event(*manager, invalid);
  // The sample is valid this time, but the target's capital letter leaves no canonical key to
  // store it under.
  EXPECT_FALSE(record_perf_event(*manager, *perf_event("/u/Alice/c/box", object)));

  const MetricSnapshot s = manager->snapshot("alice/box");
  ASSERT_EQ(s.samples.size(), 2u);
  EXPECT_EQ(s.samples[1].cpu_percent, 7.0);
  // Nothing was queued: the next update is the metric batch.
  manager->notify_metric_change("alice/box");
  auto update = run_task(computers.next_update());
  EXPECT_EQ(update.kind, LiveUpdate::Kind::MetricsChanged);
}

TEST(LiveManager, MetricChangesReachTheInterestedSubscribersInOneBatch) {
  auto manager = quiet_manager();
  LiveSubscription all = manager->subscribe(kComputers);
  LiveSubscription box = manager->subscribe(kBoxPerf);
  // The extra segments make this neither the wildcard nor the perf path of a canonical computer,
  // so no metric change concerns it.
  LiveSubscription odd = manager->subscribe(kComputers + "/e/perf");
  manager->notify_metric_change("alice/box");
  manager->notify_metric_change("bob/other");
  // A key announced again before the batch is read appears in it only once.
  manager->notify_metric_change("alice/box");

  auto batch = run_task(all.next_update());
  ASSERT_EQ(batch.kind, LiveUpdate::Kind::MetricsChanged);
  // Sorted first, so the check does not depend on the order of the keys within the batch.
  std::sort(batch.changed_keys.begin(), batch.changed_keys.end());
  EXPECT_EQ(batch.changed_keys, (std::vector<std::string>{"alice/box", "bob/other"}));
  EXPECT_EQ(run_task(box.next_update()).changed_keys, std::vector<std::string>{"alice/box"});
  // Nothing was announced to this subscriber, so next_update would only wait; its pending set is
  // read directly, under the mutex.
  std::lock_guard lock(manager->subscribers_mutex_);
  EXPECT_TRUE(manager->subscribers_.at(odd.id())->metric_changes->changed.empty());
}

TEST(LiveManager, NextUpdateSaysClosedOnceNoSenderIsLeft) {
  auto manager = quiet_manager();
  LiveSubscription jobs = manager->subscribe(kJobs);
  route_live_event(*manager, event_for(kJobs, 1));
  {
    std::lock_guard lock(manager->subscribers_mutex_);
    // Replacing the sender with an empty one destroys the queue's sender while the subscription
    // itself stays.
    manager->subscribers_.at(jobs.id())->events = platform::runtime::Sender<SharedLiveEvent>();
  }
  EXPECT_EQ(run_task(jobs.next_update()).kind, LiveUpdate::Kind::Event);  // what was queued comes first
  EXPECT_EQ(run_task(jobs.next_update()).kind, LiveUpdate::Kind::Closed);
}

}  // namespace
}  // namespace kavro::services::live
