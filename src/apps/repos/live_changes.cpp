// The live-update loop: repository and image events become change tokens for the task.
#include <algorithm>

#include "services/live/follow.hpp"
#include "services/live/manager.hpp"
#include "apps/repos/backend.hpp"

namespace kavro::apps::repos::backend {
namespace {

// The message is copied from the status and the state is derived from it by live_state_of.
ReposEvent::LiveStatus translate(const services::live::LiveStatus& status) { return {status.message, services::live::live_state_of(status)}; }

}  // namespace

std::vector<std::string> live_patterns() {
  std::vector<std::string> patterns = {"/u/*/r/*/e/*", "/u/*/i/*/e/*"};
  std::sort(patterns.begin(), patterns.end());
  patterns.erase(std::unique(patterns.begin(), patterns.end()), patterns.end());
  return patterns;
}

runtime::Task<void> watch_live_changes(services::client::Connection connection, EventSender events,
                                       runtime::WakeHandle wake, runtime::LatestReader<bool> stop,
                                       LiveChangeSender changes) {
  // Without a manager there is nothing to follow; the task reloads on its timer alone.
  if (!connection.live) co_return;
  services::live::LiveSubscription subscription = connection.live->subscribe(live_patterns());
  // Sent before the wait below, so the window hears of Connecting ahead of the follower's first
  // status.
  send_event(events, wake, ReposEvent{ReposEvent::LiveStatus{std::string(), services::live::LiveState::Connecting}});
  // Both callbacks capture by reference. What they refer to lives in this coroutine's frame, which
  // lasts across the co_await below.
  services::live::LiveFollower follower{
      [&](const services::live::LiveStatus& status) { send_event(events, wake, ReposEvent{translate(status)}); },
      [&](services::live::LiveSubscription&, services::live::LiveUpdate& update) {
        // The token carries no data. The pointer is tested before its name is read.
        if (update.kind == services::live::LiveUpdate::Kind::Event && update.event && update.event->name == "event") {
          changes.send(LiveChange{});
        }
      }};
  co_await services::live::follow_live(subscription, stop, std::move(follower));
}

}  // namespace kavro::apps::repos::backend
