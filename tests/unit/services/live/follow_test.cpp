#include "services/live/follow.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "platform/runtime/latest.hpp"
#include "support/run_task.hpp"
#include "live_names.hpp"

namespace kavro::services::live {
namespace {

namespace rt = platform::runtime;
using kavro::testing::run_task;
using testing::kJobs;

// A manager whose thread never starts: the test routes the events itself.
std::shared_ptr<LiveManager> unstarted_manager() {
  auto manager = std::make_shared<LiveManager>();
  manager->start_slot_.reset();
  return manager;
}

SharedLiveEvent numbered_event(int n) {
  nlohmann::ordered_json payload = {{"subscription", kJobs}, {"event_type", "updated"}, {"n", n}};
  return std::make_shared<const LiveEvent>(LiveEvent{"event", std::move(payload)});
}

// Every update reaches the backend once and in order, however the loop's passes fall
// between the queue and the cells, and the state at subscribing is reported once; a stop
// sent from the last update ends the loop.
TEST(FollowLive, HandsOverEveryUpdateInOrderAndTheFirstStateOnce) {
  for (int round = 0; round < 20; ++round) {
    auto manager = unstarted_manager();
    LiveSubscription subscription = manager->subscribe(kJobs);
    auto [stop_writer, stop] = rt::latest_cell<bool>(false);
    constexpr int kCount = 100;
    for (int n = 1; n <= kCount; ++n) route_live_event(*manager, numbered_event(n));
    int statuses = 0;
    std::vector<int> seen;
    LiveFollower follower{[&](const LiveStatus&) { ++statuses; },
                          [&](LiveSubscription&, LiveUpdate& update) {
                            ASSERT_EQ(update.kind, LiveUpdate::Kind::Event);
                            seen.push_back(update.event->payload["n"].get<int>());
                            if (seen.size() == kCount) stop_writer.send(true);
                          }};
    run_task(follow_live(subscription, stop, std::move(follower)));
    std::vector<int> want(kCount);
    std::iota(want.begin(), want.end(), 1);
    EXPECT_EQ(seen, want) << "round " << round;
    EXPECT_EQ(statuses, 1) << "round " << round;
  }
}

// A stop that reads false is no stop; the loop ends once the backend's stop writer is gone.
TEST(FollowLive, EndsWhenTheStopWriterGoes) {
  auto manager = unstarted_manager();
  LiveSubscription subscription = manager->subscribe(kJobs);
  auto [stop_writer, stop] = rt::latest_cell<bool>(false);
  auto writer = std::make_optional(std::move(stop_writer));
  route_live_event(*manager, numbered_event(1));
  std::vector<int> seen;
  LiveFollower follower{[](const LiveStatus&) {},
                        [&](LiveSubscription&, LiveUpdate& update) {
                          seen.push_back(update.event->payload["n"].get<int>());
                          writer->send(false);
                          writer.reset();
                        }};
  run_task(follow_live(subscription, stop, std::move(follower)));
  EXPECT_EQ(seen, std::vector<int>{1});
}

}  // namespace
}  // namespace kavro::services::live
