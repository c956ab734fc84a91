#include "services/live/follow.hpp"

#include <cstddef>
#include <utility>

#include "platform/runtime/async.hpp"
#include "platform/runtime/select.hpp"

namespace kavro::services::live {

namespace rt = platform::runtime;

namespace {

// The subscription's updates, moved onto the loop's own queue.
rt::Task<void> forward_updates(LiveSubscription& from, rt::UnboundedSender<LiveUpdate> to) {
  for (;;) {
    LiveUpdate update = co_await from.next_update();
    const bool closed = update.kind == LiveUpdate::Kind::Closed;
    if (!to.send(std::move(update)) || closed) co_return;
  }
}

}  // namespace

rt::Task<void> follow_live(LiveSubscription& subscription, rt::LatestReader<bool>& stop, LiveFollower follower) {
  rt::LatestReader<LiveStatus> status = std::as_const(subscription).status();
  auto [updates_tx, updates] = rt::unbounded_channel<LiveUpdate>();
  auto forwarding = forward_updates(subscription, std::move(updates_tx));
  rt::JoinHandle<void> forwarder = rt::spawn(std::move(forwarding));

  // The state at subscribing, before anything else; then each change.
  follower.status(status.borrow_and_update());
  rt::Select<LiveUpdate> loop(updates);
  const std::size_t stop_cell = loop.watch(stop);
  (void)loop.watch(status);
  for (bool following = true; following;) {
    auto ready = co_await loop.next();
    if (ready.source == rt::LoopSource::request) {
      // The queue ends only after the closing update, or when the forwarder is gone.
      if (!ready.request || ready.request->kind == LiveUpdate::Kind::Closed) break;
      follower.update(subscription, *ready.request);
    } else if (ready.latest == stop_cell) {
      following = !stop.writer_gone() && !stop.borrow_and_update();
    } else if (!status.has_changed()) {
      following = false;  // ready unchanged: the manager has gone
    } else {
      follower.status(status.borrow_and_update());
    }
  }
  forwarder.abort();
  (void)co_await rt::join(forwarder);
}

}  // namespace kavro::services::live
