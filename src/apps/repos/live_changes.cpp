// The live-update loop: repository and image events become change tokens for the task.
#include <algorithm>
#include <random>

#include "apps/live/manager.hpp"
#include "apps/repos/backend.hpp"
#include "platform/runtime/latest_wait.hpp"

namespace kavro::apps::repos::backend {
namespace {

ReposEvent::LiveStatus translate(const live::LiveStatus& status) {
  switch (status.kind) {
    case live::LiveStatus::Kind::Live:
      return {std::string(), 1};
    case live::LiveStatus::Kind::Retrying:
      return {status.message, 2};
    case live::LiveStatus::Kind::Failed:
      return {status.message, 3};
    case live::LiveStatus::Kind::Idle:
    case live::LiveStatus::Kind::Connecting:
      break;
  }
  return {std::string(), 0};
}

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
  send_event(events, wake, ReposEvent{ReposEvent::LiveStatus{std::string(), 0}});
  // The subscriber's first state is reported too, even when it reads "connecting" again.
  bool status_unseen = true;
  std::minstd_rand coin(std::random_device{}());

  for (;;) {
    const bool stop_ready = stop.has_changed() || stop.writer_gone();
    const bool status_ready = status_unseen || status.has_changed() || status.writer_gone();
    int branch = -1;  // 0 stop, 1 status, 2 an update
    std::optional<live::LiveUpdate> update;
    if (stop_ready && status_ready) {
      branch = static_cast<int>(coin() & 1);
    } else if (stop_ready) {
      branch = 0;
    } else if (status_ready) {
      branch = 1;
    } else {
      auto stop_moved = runtime::changed(stop);
      auto status_moved = runtime::changed(status);
      auto next = subscription.next_update();
      auto race = std::move(stop_moved) || std::move(status_moved) || std::move(next);
      auto winner = co_await std::move(race);
      branch = static_cast<int>(winner.index());
      if (branch == 2) update = std::move(std::get<2>(winner));
    }
    if (branch == 0) {
      if (stop.writer_gone() || stop.borrow_and_update()) break;
      continue;
    }
    if (branch == 1) {
      if (status.writer_gone()) break;
      status_unseen = false;
      send_event(events, wake, ReposEvent{translate(status.borrow_and_update())});
      continue;
    }
    if (update->kind == live::LiveUpdate::Kind::Closed) break;
    if (update->kind == live::LiveUpdate::Kind::Event && update->event && update->event->name == "event") {
      changes.send(LiveChange{});
    }
  }
}

}  // namespace kavro::apps::repos::backend
