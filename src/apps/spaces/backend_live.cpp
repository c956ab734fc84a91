// Live updates of spaces: one subscription to the live-events manager, its state shown
// to the view, and each event about a space turned into a notice for the backend task.
#include "apps/spaces/backend.hpp"
#include "services/live/follow.hpp"

namespace kavro::apps::spaces::backend {

namespace runtime = platform::runtime;
using services::live::LiveStatus;
using services::live::LiveUpdate;

// Reduces live events to the notices the spaces task acts on. run_live_updates subscribes, then
// follows the subscription: status changes go straight to the view, while events pass through
// live_notice_for and reach the task over the notice channel. A notice needs a target path that,
// with slashes trimmed from both ends, has exactly four parts with "u" first and "s" third:
// "/u/ann/s/maps/" passes, "u/ann/s/maps/x" has five parts and is dropped.
std::optional<SpacesLiveNotice> live_notice_for(const services::live::LiveEvent& event) {
  if (event.name != "event" || !event.payload.is_object()) return std::nullopt;
  auto target = event.payload.find("target_fqnp");
  if (target == event.payload.end() || !target->is_string()) return std::nullopt;
  // A view into the payload, as are the parts cut from it; the notice copies the two it keeps.
  std::string_view path = target->get_ref<const std::string&>();
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Empty parts are kept: "u/ann//maps" still has four and fails on the third.
  for (;;) {
    const std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() != 4 || parts[0] != "u" || parts[2] != "s") return std::nullopt;
  auto type = event.payload.find("event_type");
  if (type != event.payload.end() && type->is_string() && type->get_ref<const std::string&>() == "space_content_change") {
    return SpacesLiveNotice{SpacesLiveNotice::ContentChanged{std::string(parts[1]), std::string(parts[3])}};
  }
  // A missing or different event type also ends here, as a change of the catalogue.
  return SpacesLiveNotice{SpacesLiveNotice::CatalogChanged{}};
}

SpacesEvent::LiveStatus live_status_for(const LiveStatus& status) { return {status.message, services::live::live_state_of(status)}; }

runtime::Task<void> run_live_updates(std::shared_ptr<services::live::LiveManager> live, EventSender events, Wake wake,
                                     runtime::LatestReader<bool> stop, NoticeSender notices) {
  services::live::LiveSubscription subscription = live->subscribe(kLivePattern);
  send_event(events, wake, SpacesEvent{SpacesEvent::LiveStatus{"", LiveState::Connecting}});
  services::live::LiveFollower follower{
      [&](const LiveStatus& status) { send_event(events, wake, SpacesEvent{live_status_for(status)}); },
      [&](services::live::LiveSubscription&, LiveUpdate& update) {
        if (update.kind != LiveUpdate::Kind::Event || !update.event) return;
        if (auto notice = live_notice_for(*update.event)) notices.send(std::move(*notice));
      }};
  // The callbacks hold references to this coroutine's parameters, so following must be awaited
  // here, not spawned.
  co_await services::live::follow_live(subscription, stop, std::move(follower));
  // Dropping the subscription unsubscribes; dropping the notice sender tells the task.
}

}  // namespace kavro::apps::spaces::backend
