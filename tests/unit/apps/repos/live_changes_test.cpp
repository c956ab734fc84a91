// The live-update loop against the double's live feed, through the process's manager.
#include <gtest/gtest.h>

#include "services/live/supervisor.hpp"
#include "apps/repos/backend.hpp"
#include "services/live/live_double.hpp"

namespace kavro::apps::repos::backend {
namespace {

using namespace std::chrono_literals;
using kavro::testing::run_task;
using nlohmann::json;

// The test's ends of the loop's channels. `stop` is optional so that a test can end the loop in
// two ways: by sending true, or by destroying the writer.
struct Loop {
  EventReceiver events;
  LiveChangeReceiver changes;
  std::optional<runtime::LatestWriter<bool>> stop;
  runtime::JoinHandle<void> task;
};

// The sending ends of events and changes move into the task, so their receivers report closed once
// it has ended; the tests rely on that. A null manager is allowed.
Loop start_loop(const std::shared_ptr<services::live::LiveManager>& manager) {
  auto [events_tx, events_rx] = runtime::unbounded_channel<ReposEvent>();
  auto [changes_tx, changes_rx] = runtime::unbounded_channel<LiveChange>();
  auto [stop_writer, stop_reader] = runtime::latest_cell(false);
  services::client::Connection settings;
  settings.live = manager;
  Loop loop{std::move(events_rx), std::move(changes_rx), std::move(stop_writer), {}};
  loop.task = runtime::spawn(watch_live_changes(std::move(settings), std::move(events_tx), runtime::WakeHandle(),
                                                std::move(stop_reader), std::move(changes_tx)));
  return loop;
}

// Throws both when 20 seconds pass and when the channel closes, so a missing message fails the
// test instead of hanging it.
template <class T>
runtime::Task<T> next(runtime::UnboundedReceiver<T>& rx) {
  auto got = co_await runtime::timeout(20s, runtime::receive(rx));
  if (!got || !*got) throw std::runtime_error("nothing came");
  co_return std::move(**got);
}

// std::get throws on any other kind of event, so this also checks that a status is what came next.
runtime::Task<ReposEvent::LiveStatus> next_status(EventReceiver& events) {
  ReposEvent event = co_await next(events);
  co_return std::get<ReposEvent::LiveStatus>(event.value);
}

// Statuses until one in `state`; that one.
runtime::Task<ReposEvent::LiveStatus> status_in(EventReceiver& events, services::live::LiveState state) {
  // Other states are skipped. The loop cannot wait on silence for ever, since each receive has its
  // own time limit in `next`.
  for (;;) {
    auto status = co_await next_status(events);
    if (status.state == state) co_return status;
  }
}

json event(const std::string& subscription) {
  return {{"subscription", subscription}, {"event_class", "repo"}, {"event_type", "updated"}};
}

class ReposLive : public ::testing::Test {
 protected:
  // Runs after the test body has let go of its manager pointer but before `double_` is destroyed,
  // so the live threads can finish while their server still exists.
  void TearDown() override { EXPECT_TRUE(services::live::wait_for_live_threads(10s)) << "a live thread did not stop"; }
  services::live::testing::LiveDouble double_;
};

TEST_F(ReposLive, EveryEventBecomesOneChangeUntilStopped) {
  auto manager = double_.manager();
  // The lambda is kept in a named variable because the coroutine reads its captures through the
  // lambda object, which must outlive the run.
  auto body = [&]() -> runtime::Task<void> {
    Loop loop = start_loop(manager);
    // Connecting first, then the subscriber's own state, whatever it is.
    auto first = co_await next_status(loop.events);
    EXPECT_EQ(first.state, services::live::LiveState::Connecting);
    EXPECT_EQ(first.text, "");
    auto current = co_await next_status(loop.events);
    // The second status may already be Live. Waiting for another one then would run into the time
    // limit.
    if (current.state != services::live::LiveState::Live) current = co_await status_in(loop.events, services::live::LiveState::Live);
    EXPECT_EQ(current.text, "");
    // Both subscriptions must have reached the double before anything is emitted, or an early
    // event could find no subscriber.
    EXPECT_TRUE(double_.wait({{"subscribed", "/u/*/r/*/e/*"}, {"present", true}}));
    EXPECT_TRUE(double_.wait({{"subscribed", "/u/*/i/*/e/*"}, {"present", true}}));

    for (int i = 0; i < 4; ++i) double_.emit(event("/u/*/r/*/e/*"));
    double_.emit(event("/u/*/i/*/e/*"));
    // Four events on one pattern and one on the other make five changes. A loop that merged them
    // would leave one of these receives to time out.
    for (int i = 0; i < 5; ++i) (void)co_await next(loop.changes);

    // Writing false again changes nothing; true ends the loop and the subscription.
    loop.stop->send(false);
    loop.stop->send(true);
    auto ended = co_await runtime::join(loop.task);
    EXPECT_TRUE(ended.has_value());
    // With the task joined, closed rather than a value means that no sixth change was waiting and
    // that the sender is gone.
    auto after = loop.changes.try_receive();
    EXPECT_TRUE(!after && after.error() == runtime::TryReceiveFailure::closed);
    EXPECT_TRUE(double_.wait({{"subscribed", "/u/*/r/*/e/*"}, {"present", false}}));
  };
  run_task(body());
}

TEST_F(ReposLive, ARefusedSubscriptionIsUnavailable) {
  // The refusals are set before the loop starts, because it subscribes as soon as it runs.
  double_.config({{"reject", {{"/u/*/r/*/e/*", "forbidden"}, {"/u/*/i/*/e/*", "forbidden"}}}});
  auto manager = double_.manager();
  auto body = [&]() -> runtime::Task<void> {
    Loop loop = start_loop(manager);
    auto refused = co_await status_in(loop.events, services::live::LiveState::Unavailable);
    EXPECT_EQ(refused.text, "Dravik live event subscription denied: forbidden");
    loop.stop.reset();  // the task's end: its stop signal's sender goes
    auto ended = co_await runtime::join(loop.task);
    EXPECT_TRUE(ended.has_value());
  };
  run_task(body());
}

// Nobody signals stop here: the loop has to return on its own, and its change channel closes
// without having carried anything.
TEST(ReposLiveAlone, WithoutAManagerTheLoopEndsAtOnce) {
  auto body = []() -> runtime::Task<void> {
    Loop loop = start_loop(nullptr);
    auto ended = co_await runtime::join(loop.task);
    EXPECT_TRUE(ended.has_value());
    EXPECT_EQ(loop.changes.try_receive().error(), runtime::TryReceiveFailure::closed);
  };
  run_task(body());
}

}  // namespace
}  // namespace kavro::apps::repos::backend
