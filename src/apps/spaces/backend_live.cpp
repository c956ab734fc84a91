// Live updates of spaces: one subscription to the live-events manager, its state shown
// to the view, and each event about a space turned into a notice for the backend task.
#include <random>

#include "apps/spaces/backend.hpp"
#include "platform/runtime/async.hpp"
#include "platform/runtime/latest_wait.hpp"

namespace kavro::apps::spaces::backend {

namespace runtime = platform::runtime;
using apps::live::LiveStatus;
using apps::live::LiveUpdate;

std::optional<SpacesLiveNotice> live_notice_for(const apps::live::LiveEvent& event) {
  if (event.name != "event" || !event.payload.is_object()) return std::nullopt;
  auto target = event.payload.find("target_fqnp");
  if (target == event.payload.end() || !target->is_string()) return std::nullopt;
  std::string_view path = target->get_ref<const std::string&>();
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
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
  return SpacesLiveNotice{SpacesLiveNotice::CatalogChanged{}};
}

SpacesEvent::LiveStatus live_status_for(const LiveStatus& status) { return {status.message, live::live_state_of(status)}; }

namespace {

runtime::Task<int> stop_changed(const runtime::LatestReader<bool>& stop) {
  co_await runtime::changed(stop);
  co_return 0;
}

runtime::Task<int> status_changed(const runtime::LatestReader<LiveStatus>& status) {
  co_await runtime::changed(status);
  co_return 1;
}

}  // namespace

runtime::Task<void> run_live_updates(std::shared_ptr<cli::client::LiveManager> live, EventSender events, Wake wake,
                                     runtime::LatestReader<bool> stop, NoticeSender notices) {
  apps::live::LiveSubscription subscription = live->subscribe(kLivePattern);
  // A reader of its own that has seen nothing, so that the first pass reports the state.
  runtime::LatestReader<LiveStatus> status = subscription.status();
  send_event(events, wake, SpacesEvent{SpacesEvent::LiveStatus{"", LiveState::Connecting}});
  bool report_status = true;
  std::minstd_rand coin(std::random_device{}());

  for (;;) {
    // Ready sources first, looked at from a random start so that none starves another.
    const bool stop_ready = stop.has_changed() || stop.writer_gone();
    const bool status_ready = report_status || status.has_changed() || status.writer_gone();
    int chosen = -1;
    if (stop_ready && status_ready) {
      chosen = static_cast<int>(coin() & 1);
    } else if (stop_ready) {
      chosen = 0;
    } else if (status_ready) {
      chosen = 1;
    }
    std::optional<LiveUpdate> update;
    if (chosen < 0) {
      using namespace boost::asio::experimental::awaitable_operators;
      auto race = stop_changed(stop) || status_changed(status) || subscription.next_update();
      auto won = co_await std::move(race);
      if (won.index() == 2) {
        update = std::move(std::get<2>(won));
      } else {
        continue;  // look again: the ready check above serves it
      }
    }
    if (chosen == 0) {
      if (stop.writer_gone() || stop.borrow_and_update()) break;
      continue;
    }
    if (chosen == 1) {
      report_status = false;
      if (status.writer_gone()) break;
      SpacesEvent::LiveStatus shown = live_status_for(status.borrow_and_update());
      send_event(events, wake, SpacesEvent{std::move(shown)});
      continue;
    }
    if (update->kind == LiveUpdate::Kind::Closed) break;
    if (update->kind != LiveUpdate::Kind::Event || !update->event) continue;
    if (auto notice = live_notice_for(*update->event)) notices.send(std::move(*notice));
  }
  // Dropping the subscription unsubscribes; dropping the notice sender tells the task.
}

}  // namespace kavro::apps::spaces::backend
