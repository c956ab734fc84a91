// What follows every catalogue load: the access letters per owner, the metric history
// of running computers and the uptime, mount count and network of every computer,
// three streams side by side with eight items of each in progress. Nothing here fails
// the catalogue; a failure leaves its piece of information out.
#include <fmt/format.h>

#include "apps/computers/backend.hpp"
#include "apps/computers/backend/bounded.hpp"
#include "services/live/history.hpp"
#include "services/client/transport.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::apps::computers::backend {

namespace rt = platform::runtime;
using platform::http::Request;

// Fans the follow-up targets of a catalogue load out into three bounded streams and joins them in
// one task. Each stream makes its items by index from the targets; the item wrappers run the
// loaders, and the callbacks turn results into events for the view. Access listings gather in one
// shared vector and go out together at the end, while metrics and details go out as each item
// finishes. A failed read becomes an empty optional, an unknown network state or a skipped item,
// so it never stops the other items.
Fetch<OwnerAccess> load_owner_access(const Client& client, std::string api_root, std::string owner) {
  auto url = owner_computers_url(api_root, owner);
  if (!url) co_return std::unexpected(std::move(url.error()));
  Request request;
  request.url = std::move(*url);
  request.headers.set("Accept", "application/json");
  auto response = co_await services::client::execute(client, std::move(request));
  if (!response) co_return std::unexpected(std::move(response.error().text));
  if (response->status < 200 || response->status > 299) {
    co_return std::unexpected(fmt::format("HTTP {}", response->status));
  }
  auto entries = read_directory_entries(std::move(*response));
  if (!entries) co_return std::unexpected(to_string(entries.error()));
  OwnerAccess access;
  access.owner = owner;
  for (const DirectoryEntry& entry : *entries) {
    access.computers.push_back(ComputerAccess{computer_key(owner, entry.name), rights_from_permissions(entry.permissions)});
  }
  co_return access;
}

namespace {

// A stopped computer has no uptime and costs no request. For a running one the boot time from the
// catalogue is tried first, and the "info" file is fetched only when that time is missing or gives
// no result. The clock is read once, before the fetch, so both ways measure against the same
// moment.
rt::Task<std::optional<std::uint64_t>> read_uptime(const Client& client, std::string api_root, DetailTarget target) {
  if (!target.running) co_return std::nullopt;
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  if (target.booted_at) {
    if (auto since = seconds_since(*target.booted_at, now)) co_return since;
  }
  auto info = co_await fetch_text(client, std::move(api_root), target.owner, target.id, "info");
  if (!info) co_return std::nullopt;
  co_return parse_uptime(*info, now);
}

// Zero and empty mean different things here: a computer that is not permanent gives 0 without a
// request, while a failed fetch or an unreadable mount list gives an empty optional, meaning the
// count is not known.
rt::Task<std::optional<std::uint64_t>> read_space_count(const Client& client, std::string api_root,
                                                         DetailTarget target) {
  if (!target.permanent) co_return 0;
  auto text = co_await fetch_text(client, std::move(api_root), target.owner, target.id, "config/spaces");
  if (!text) co_return std::nullopt;
  auto mounts = parse_space_mounts(*text);
  if (!mounts) co_return std::nullopt;
  co_return mounts->size();
}

rt::Task<NetworkState> read_network(const Client& client, std::string api_root, DetailTarget target) {
  auto text = co_await fetch_text(client, std::move(api_root), target.owner, target.id, "config/network");
  if (!text) co_return NetworkState::Unknown;
  co_return parse_network_state(*text);
}

using MetricLoad = std::expected<services::live::MetricSnapshot, std::string>;

// The items of the streams own their client copy (see bounded.hpp).
rt::Task<std::expected<OwnerAccess, std::string>> owner_item(Client client, std::string api_root, std::string owner) {
  // Awaiting here, instead of handing the inner task back, keeps this frame and its client copy
  // alive while the load still uses the reference.
  co_return co_await load_owner_access(client, std::move(api_root), std::move(owner));
}

}  // namespace

// Joins three reads that run side by side; the results come back in operand order, uptime, space
// count, then network, whichever finishes first. The reads take the target by value, so its key
// can still be moved into the event afterwards.
rt::Task<ComputersEvent::DetailLoaded> load_computer_detail(const Client& client, std::string api_root,
                                                             DetailTarget target) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto uptime = read_uptime(client, api_root, target);
  auto spaces = read_space_count(client, api_root, target);
  auto network = read_network(client, api_root, target);
  auto all = std::move(uptime) && std::move(spaces) && std::move(network);
  auto [seconds, count, state] = co_await std::move(all);
  ComputersEvent::DetailLoaded detail;
  detail.uptime = seconds;
  detail.space_count = count;
  detail.key = std::move(target.key);
  detail.network = state;
  co_return detail;
}

namespace {

rt::Task<ComputersEvent::DetailLoaded> detail_item(Client client, std::string api_root, DetailTarget target) {
  co_return co_await load_computer_detail(client, std::move(api_root), std::move(target));
}

}  // namespace

// Finishes only when all three streams have finished. The callbacks hold references to the targets
// and channels in this frame, which is why the streams are awaited here and not detached. Events
// of different streams may interleave in any order.
rt::Task<void> load_access_and_details(const Client& client, std::string api_root, LiveManagerRef live,
                                       EventSender events, rt::WakeHandle wake, FollowUpTargets targets) {
  using namespace boost::asio::experimental::awaitable_operators;

  // Owners: one AccessLoaded with every listing that came, once all have finished.
  std::vector<OwnerAccess> owners;
  auto make_owner = [&client, &api_root, &targets](std::size_t i) {
    return owner_item(client, api_root, targets.owners[i]);
  };
  auto owner_done = [&owners](std::size_t, std::expected<OwnerAccess, std::string> access) {
    // A failed listing is dropped, and returning true lets the remaining owners go on.
    if (access) owners.push_back(std::move(*access));
    return true;
  };
  // The lambda captures nothing, so its coroutine depends on its parameters alone: the two
  // callbacks are moved into its frame, and the references point into the enclosing coroutine,
  // which outlasts it.
  auto owner_stream = [](std::size_t count, decltype(make_owner) make, decltype(owner_done) done,
                         std::vector<OwnerAccess>& owners, const EventSender& events,
                         const rt::WakeHandle& wake) -> rt::Task<void> {
    auto work = run_bounded<std::expected<OwnerAccess, std::string>>(count, kInFlight, std::move(make), std::move(done));
    co_await std::move(work);
    // When no listing came, no event is sent at all, so an empty result is never announced.
    if (!owners.empty()) deliver(events, wake, ComputersEvent{ComputersEvent::AccessLoaded{std::move(owners)}});
  };

  // Metrics: samples first, then the summary, for each computer as its load ends.
  auto make_metric = [&live, &targets](std::size_t i) -> rt::Task<MetricLoad> {
    return services::live::load_computer_metrics(live, targets.metrics[i].path);
  };
  auto metric_done = [&targets, &events, &wake](std::size_t i, MetricLoad loaded) {
    if (!loaded) return true;
    const std::string& key = targets.metrics[i].key;
    if (!loaded->samples.empty()) {
      std::vector<KeyedPerfSample> samples;
      samples.reserve(loaded->samples.size());
      for (auto& sample : loaded->samples) samples.push_back(KeyedPerfSample{key, std::move(sample)});
      deliver(events, wake, ComputersEvent{ComputersEvent::MetricSamples{std::move(samples), true}});
    }
    if (loaded->capacity) {
      // The samples were moved out one by one above, so the emptied shells are cleared before the
      // rest of the snapshot travels as the summary.
      loaded->samples.clear();
      deliver(events, wake, ComputersEvent{ComputersEvent::MetricSummary{std::move(*loaded), key}});
    }
    return true;
  };

  // Details: one DetailLoaded per computer.
  auto make_detail = [&client, &api_root, &targets](std::size_t i) { return detail_item(client, api_root, targets.details[i]); };
  auto detail_done = [&events, &wake](std::size_t, ComputersEvent::DetailLoaded detail) {
    deliver(events, wake, ComputersEvent{std::move(detail)});
    return true;
  };

  auto access = owner_stream(targets.owners.size(), std::move(make_owner), std::move(owner_done), owners, events, wake);
  // Without a live manager the count is 0, so run_bounded starts no item and make_metric is never
  // called with a null manager.
  auto metrics = run_bounded<MetricLoad>(live ? targets.metrics.size() : 0, kInFlight, std::move(make_metric),
                                         std::move(metric_done));
  auto details = run_bounded<ComputersEvent::DetailLoaded>(targets.details.size(), kInFlight, std::move(make_detail),
                                                           std::move(detail_done));
  // The limit of eight applies to each stream, not to the sum: eight details with up to three
  // reads each can already mean 24 file reads at once, beside eight owner listings and eight
  // metric loads.
  auto all = std::move(access) && std::move(metrics) && std::move(details);
  co_await std::move(all);
}

}  // namespace kavro::apps::computers::backend
