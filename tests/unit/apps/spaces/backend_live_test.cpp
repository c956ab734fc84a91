// Live updates of spaces: which events become which notices, how the subscription's
// state is shown, and how the loop ends.
#include <gtest/gtest.h>

#include "apps/spaces/backend.hpp"
#include "apps/spaces/spaces_support.hpp"
#include "platform/runtime/async.hpp"
#include "support/run_task.hpp"

namespace kavro::apps::spaces::backend {
namespace {

namespace runtime = platform::runtime;
using services::live::LiveEvent;
using services::live::LiveStatus;
using kavro::testing::run_task;
using spaces::testing::drain;
using Json = nlohmann::ordered_json;

LiveEvent event(Json payload, std::string name = "event") { return LiveEvent{std::move(name), std::move(payload)}; }

TEST(LiveNotice, Table) {
  struct Case {
    const char* name;
    LiveEvent event;
    // From 0 up this is the index of the alternative in the notice's variant, so reordering those
    // alternatives changes what the table means.
    int expected;  // -1 none, 0 catalogue changed, 1 content changed (o1/s1)
  };
  // The target decides first: without its outer slashes it must split into four parts, u, owner, s
  // and space. "/u/o1/s/s1/f" has five and "/u/o1/c/s1" has a c in third place, so neither gives a
  // notice. Only then does the type count, and one that is different, absent or not a text still
  // reports a changed catalogue.
  const Case cases[] = {
      {"content change", event({{"target_fqnp", "/u/o1/s/s1"}, {"event_type", "space_content_change"}}), 1},
      {"trailing slash", event({{"target_fqnp", "/u/o1/s/s1/"}, {"event_type", "space_content_change"}}), 1},
      {"no leading slash", event({{"target_fqnp", "u/o1/s/s1"}, {"event_type", "space_content_change"}}), 1},
      {"another type", event({{"target_fqnp", "/u/o1/s/s1"}, {"event_type", "space_updated"}}), 0},
      {"no type", event({{"target_fqnp", "/u/o1/s/s1"}}), 0},
      {"type not a text", event({{"target_fqnp", "/u/o1/s/s1"}, {"event_type", 5}}), 0},
      {"a file inside", event({{"target_fqnp", "/u/o1/s/s1/f"}, {"event_type", "space_content_change"}}), -1},
      {"not a space", event({{"target_fqnp", "/u/o1/c/s1"}}), -1},
      {"target not a text", event({{"target_fqnp", 1}}), -1},
      {"no target", event({{"event_type", "space_content_change"}}), -1},
      {"payload not an object", event(Json::array()), -1},
      {"another event name", LiveEvent{"ping", Json{{"target_fqnp", "/u/o1/s/s1"}}}, -1},
  };
  for (const Case& c : cases) {
    auto notice = live_notice_for(c.event);
    // Handled before the cast below, which would turn -1 into a huge index.
    if (c.expected < 0) {
      EXPECT_FALSE(notice) << c.name;
      continue;
    }
    ASSERT_TRUE(notice) << c.name;
    EXPECT_EQ(notice->value.index(), static_cast<std::size_t>(c.expected)) << c.name;
    if (auto* changed = std::get_if<SpacesLiveNotice::ContentChanged>(&notice->value)) {
      EXPECT_EQ(changed->owner, "o1");
      EXPECT_EQ(changed->space, "s1");
    }
  }
  auto empty = live_notice_for(event({{"target_fqnp", "/u//s/"}, {"event_type", "space_content_change"}}));
  EXPECT_FALSE(empty);  // "u", "", "s" after trimming: three parts
}

// An idle connection shows as Connecting too, and the reason given for retrying reaches the status
// text unchanged.
TEST(LiveStatusFor, Table) {
  EXPECT_EQ(live_status_for(LiveStatus::idle()).state, LiveState::Connecting);
  EXPECT_EQ(live_status_for(LiveStatus::connecting()).state, LiveState::Connecting);
  EXPECT_EQ(live_status_for(LiveStatus::live()).state, LiveState::Live);
  auto retrying = live_status_for(LiveStatus::retrying("down"));
  EXPECT_EQ(retrying.state, LiveState::Reconnecting);
  EXPECT_EQ(retrying.text, "down");
  EXPECT_EQ(live_status_for(LiveStatus::failed("refused")).state, LiveState::Unavailable);
}

// The loop under test gets its states and events from the test, through connection_status_ and
// route_live_event.
std::shared_ptr<services::live::LiveManager> quiet_manager() {
  auto manager = std::make_shared<services::live::LiveManager>();
  manager->start_slot_.reset();  // no connection: the test plays it
  return manager;
}

// Unlike the events of the table, this one names its subscription, as it travels through
// route_live_event to the loop instead of going straight to live_notice_for.
services::live::SharedLiveEvent routed(const std::string& target, const std::string& type) {
  Json payload = {{"subscription", std::string(kLivePattern)}, {"event_type", type}, {"target_fqnp", target}};
  return std::make_shared<const LiveEvent>(LiveEvent{"event", std::move(payload)});
}

TEST(LiveLoop, ReportsStatesTurnsEventsIntoNoticesAndStops) {
  auto manager = quiet_manager();
  // The manager comes in as a parameter because a coroutine keeps its parameters in its own frame,
  // while a capture would live only as long as the lambda object.
  auto scenario = [](std::shared_ptr<services::live::LiveManager> manager) -> runtime::Task<void> {
    auto [tx, rx] = runtime::unbounded_channel<SpacesEvent>();
    auto [notice_tx, notices] = runtime::unbounded_channel<SpacesLiveNotice>();
    auto [stop_writer, stop_reader] = runtime::latest_cell(false);
    runtime::WakeHandle wake;
    // The test moves its only notice sender into the loop, which is why that channel can close at
    // the end.
    auto task = runtime::spawn(run_live_updates(manager, tx, wake, std::move(stop_reader), std::move(notice_tx)));

    auto first = co_await runtime::receive(rx);
    // Both opening reports must be taken here, or the third receive below would get one of them
    // instead of the retrying state.
    auto second = co_await runtime::receive(rx);
    EXPECT_EQ(std::get<SpacesEvent::LiveStatus>(first->value).state, LiveState::Connecting);
    EXPECT_EQ(std::get<SpacesEvent::LiveStatus>(first->value).text, "");
    EXPECT_EQ(std::get<SpacesEvent::LiveStatus>(second->value).state, LiveState::Connecting);  // the state at start

    manager->connection_status_.send(LiveStatus::retrying("down"));
    manager->publish_subscription_states();
    auto third = co_await runtime::receive(rx);
    EXPECT_EQ(std::get<SpacesEvent::LiveStatus>(third->value).state, LiveState::Reconnecting);
    EXPECT_EQ(std::get<SpacesEvent::LiveStatus>(third->value).text, "down");

    route_live_event(*manager, routed("/u/o1/s/s1", "space_content_change"));
    route_live_event(*manager, routed("/u/o1/s/s1", "space_content_change"));  // not merged
    route_live_event(*manager, routed("/u/o1/s/s1/f", "space_content_change"));  // not a space
    route_live_event(*manager, routed("/u/o1/s/s1", "renamed"));
    std::vector<std::size_t> got;
    // Three waits for four events: the one for the file inside the space makes no notice, so a
    // fourth wait would have nothing to receive.
    for (int i = 0; i < 3; ++i) {
      auto notice = co_await runtime::receive(notices);
      got.push_back(notice->value.index());
    }
    EXPECT_EQ(got, (std::vector<std::size_t>{1, 1, 0}));

    stop_writer.send(false);  // unchanged: nothing happens
    stop_writer.send(true);
    // The end is awaited first, since the loop may hold its notice sender and its subscription
    // until it finishes; looked at sooner, the subscriber list might not be empty yet.
    auto ended = co_await runtime::join(task);
    EXPECT_TRUE(ended.has_value());
    auto closed = co_await runtime::receive(notices);
    EXPECT_FALSE(closed.has_value());  // the loop let go of its notice sender
    EXPECT_TRUE(manager->subscribers_.empty());  // and of its subscription
  };
  run_task(scenario(manager));
}

}  // namespace
}  // namespace kavro::apps::spaces::backend
