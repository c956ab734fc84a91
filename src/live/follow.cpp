/*
 * Feeds a live subscription to a follower until the stop signal, the loss of the status writer or
 * a Closed update. A spawned task moves updates onto a queue; the loop gathers what is ready among
 * stop, status and updates, handles one of them at random and looks again, waiting only when
 * nothing is ready.
 */
#include "live/follow.hpp"

#include <optional>
#include <random>
#include <utility>

#include "platform/runtime/async.hpp"

namespace kavro::live {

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
  // A reader of its own that has seen nothing, so that the first pass reports the state.
  rt::LatestReader<LiveStatus> status = std::as_const(subscription).status();
  auto [updates_tx, updates] = rt::unbounded_channel<LiveUpdate>();
  auto forwarding = forward_updates(subscription, std::move(updates_tx));
  rt::JoinHandle<void> forwarder = rt::spawn(std::move(forwarding));
  bool status_unseen = true;
  std::optional<LiveUpdate> held;
  std::minstd_rand coin(std::random_device{}());

  for (;;) {
    if (!held) {
      auto got = updates.try_receive();
      if (got) {
        // Stays in held until its branch is drawn, so an update taken off the queue is not lost
        // when another branch goes first.
        held = std::move(*got);
      } else if (got.error() == rt::TryReceiveFailure::closed) {
        held = LiveUpdate{};  // Closed
      }
    }
    const bool ready[3] = {stop.has_changed() || stop.writer_gone(),
                           status_unseen || status.has_changed() || status.writer_gone(), held.has_value()};
    unsigned count = 0;
    for (bool r : ready) count += r ? 1 : 0;
    if (count == 0) {
      co_await rt::ready_any(stop, status, updates);
      continue;
    }
    // The random draw keeps a busy source from starving the others. With only status and an update
    // ready, count is 2, and a pick of 1 passes over status and lands on branch 2.
    unsigned pick = static_cast<unsigned>(coin() % count);
    int branch = 0;
    for (; branch < 3; ++branch) {
      if (ready[branch] && pick-- == 0) break;
    }
    if (branch == 0) {
      if (stop.writer_gone() || stop.borrow_and_update()) break;
    } else if (branch == 1) {
      if (!status_unseen && !status.has_changed()) break;  // the manager has gone
      status_unseen = false;
      follower.status(status.borrow_and_update());
    } else {
      LiveUpdate update = std::move(*held);
      held.reset();
      if (update.kind == LiveUpdate::Kind::Closed) break;
      follower.update(subscription, update);
    }
  }
  // The task holds a reference to the subscription, so it must have ended before this returns and
  // the caller is free to destroy that object.
  forwarder.abort();
  (void)co_await rt::join(forwarder);
}

}  // namespace kavro::live
