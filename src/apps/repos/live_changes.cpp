// The live-update loop: repository and image events become change tokens for the task.
#include <algorithm>
#include <random>

#include "live/manager.hpp"
#include "apps/repos/backend.hpp"
#include "platform/runtime/latest_wait.hpp"

namespace kavro::apps::repos::backend {
namespace {

ReposEvent::LiveStatus translate(const live::LiveStatus& status) { return {status.message, live::live_state_of(status)}; }

}  // namespace

std::vector<std::string> live_patterns() {
  std::vector<std::string> patterns = {"/u/*/r/*/e/*", "/u/*/i/*/e/*"};
  std::sort(patterns.begin(), patterns.end());
  patterns.erase(std::unique(patterns.begin(), patterns.end()), patterns.end());
  return patterns;
}

runtime::Task<void> watch_live_changes(BackendSettings settings, EventSender events, runtime::WakeHandle wake,
                                       runtime::LatestReader<bool> stop, LiveChangeSender changes) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Without a manager there is nothing to follow; the task reloads on its timer alone.
  if (!settings.live) co_return;
  live::LiveSubscription subscription = settings.live->subscribe(live_patterns());
  runtime::LatestReader<live::LiveStatus> status = subscription.status();
  // The subscription's updates pass through a queue of the loop's own, so that the loop
  // can wait on them beside the two cells without taking one it would then drop.
  auto [updates_tx, updates] = runtime::unbounded_channel<live::LiveUpdate>();
  auto forward = [](live::LiveSubscription& from, runtime::UnboundedSender<live::LiveUpdate> to) -> runtime::Task<void> {
    for (;;) {
      live::LiveUpdate update = co_await from.next_update();
      const bool closed = update.kind == live::LiveUpdate::Kind::Closed;
      if (!to.send(std::move(update)) || closed) co_return;
    }
  };
  runtime::JoinHandle<void> forwarder = runtime::spawn(forward(subscription, std::move(updates_tx)));
  send_event(events, wake, ReposEvent{ReposEvent::LiveStatus{std::string(), live::LiveState::Connecting}});
  // The subscriber's first state is reported too, even when it reads "connecting" again.
  bool status_unseen = true;
  std::optional<live::LiveUpdate> held;
  std::minstd_rand coin(std::random_device{}());

  for (;;) {
    if (!held) {
      auto got = updates.try_receive();
      if (got) {
        held = std::move(*got);
      } else if (got.error() == runtime::TryReceiveFailure::closed) {
        held = live::LiveUpdate{};  // Closed
      }
    }
    const bool ready[3] = {stop.has_changed() || stop.writer_gone(),
                           status_unseen || status.has_changed() || status.writer_gone(), held.has_value()};
    int count = 0;
    for (bool r : ready) count += r ? 1 : 0;
    if (count == 0) {
      co_await runtime::ready_any(stop, status, updates);
      continue;
    }
    // Several ready at once: any of them, with equal chances.
    int pick = static_cast<int>(coin() % static_cast<unsigned>(count));
    int branch = 0;
    for (; branch < 3; ++branch) {
      if (ready[branch] && pick-- == 0) break;
    }
    if (branch == 0) {
      if (stop.writer_gone() || stop.borrow_and_update()) break;
    } else if (branch == 1) {
      if (status.writer_gone()) break;
      status_unseen = false;
      send_event(events, wake, ReposEvent{translate(status.borrow_and_update())});
    } else {
      live::LiveUpdate update = std::move(*held);
      held.reset();
      if (update.kind == live::LiveUpdate::Kind::Closed) break;
      if (update.kind == live::LiveUpdate::Kind::Event && update.event && update.event->name == "event") {
        changes.send(LiveChange{});
      }
    }
  }
  forwarder.abort();
  (void)co_await runtime::join(forwarder);
}

}  // namespace kavro::apps::repos::backend
