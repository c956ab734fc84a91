/*
 * Hands live events to the subscribers whose patterns they carry, and perf samples to the metric
 * store. subscribe and drop_subscriber change the subscriber map, replace the route table and
 * publish the wanted patterns; route_live_event takes a reference to the table under the lock and
 * sends without it. Metric changes gather in each subscriber's MetricChanges, which next_update
 * watches along with the event queue. Where pattern_statuses_mutex_ and subscribers_mutex_ are
 * needed together, the first is locked first.
 */
#include "services/live/manager.hpp"

#include <algorithm>


#include "common/responsiveness.hpp"
#include "platform/json/read.hpp"
#include "platform/runtime/async.hpp"
#include "platform/runtime/wake_batch.hpp"
#include "services/live/supervisor.hpp"

namespace kavro::services::live {

namespace runtime = platform::runtime;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kPerfSuffix = "/e/perf";

// Upper case is refused and not lowered, so a computer cannot appear under two spellings. '/' is
// refused as well, which keeps a "user/name" key splittable in one way only.
bool valid_segment(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// The computer key of a perf pattern ("/u/alice/c/box/e/perf"), if it is one.
std::optional<std::string> perf_pattern_key(std::string_view pattern) {
  if (!pattern.ends_with(kPerfSuffix)) return std::nullopt;
  return canonical_computer_path(pattern.substr(0, pattern.size() - kPerfSuffix.size()));
}

void sort_unique(std::vector<std::string>& list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// The pointer leads into the payload and lasts no longer than it. Null stands alike for a payload
// that is no object, a missing name and a value that is not a string.
const std::string* string_member(const Json& payload, const char* name) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(name);
  if (it == payload.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

bool is_perf_payload(const Json& payload) {
  const std::string* event_class = string_member(payload, "event_class");
  const std::string* event_type = string_member(payload, "event_type");
  return event_class && event_type && *event_class == "computer" && *event_type == "perf";
}

}  // namespace

// Slashes are dropped around the path but not inside it: "//u/alice/c/box/" gives "alice/box",
// while "u//alice/c/box" has an empty fifth part and is refused.
std::optional<std::string> canonical_computer_path(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
    // Five segments already decide against the path, so a long run of slashes does not grow the
    // list.
    if (segments.size() > 4) return std::nullopt;
  }
  if (segments.size() != 4 || segments[0] != "u" || segments[2] != "c") return std::nullopt;
  if (!valid_segment(segments[1]) || !valid_segment(segments[3])) return std::nullopt;
  return std::string(segments[1]) + "/" + std::string(segments[3]);
}

// ---- Manager ------------------------------------------------------------------------

LiveManager::LiveManager() {
  auto [wanted_writer, wanted_reader] = runtime::latest_cell<std::vector<std::string>>({});
  wanted_patterns_ = std::move(wanted_writer);
  start_slot_ = std::move(wanted_reader);
  auto [status_writer, status_reader] = runtime::latest_cell(LiveStatus::idle());
  connection_status_ = std::move(status_writer);
}

// The pattern list's writer goes with the manager: the thread sees it and stops.
LiveManager::~LiveManager() = default;

LiveSubscription LiveManager::subscribe(std::string_view pattern) {
  return subscribe(std::vector<std::string>{std::string(pattern)});
}

LiveSubscription LiveManager::subscribe(std::vector<std::string> patterns) {
  // A pattern given twice would put the entry twice into one route and deliver each event twice.
  sort_unique(patterns);
  const std::uint64_t id = next_subscriber_id_.fetch_add(1);
  auto [tx, rx] = runtime::channel<SharedLiveEvent>(kSubscriberQueue);
  auto [status_writer, status_reader] = runtime::latest_cell(connection_status_.current());
  auto changes = std::make_shared<MetricChanges>();
  auto entry = std::make_shared<SubscriberEntry>(SubscriberEntry{patterns, std::move(tx), changes, std::move(status_writer)});
  // Declared outside the locked block so that the replaced table, which may hold the last
  // reference to an entry, is destroyed after the mutex is released.
  std::shared_ptr<const RouteTable> old_routes;
  {
    std::lock_guard lock(subscribers_mutex_);
    subscribers_.emplace(id, std::move(entry));
    old_routes = rebuild_routes();
  }
  refresh_wanted_patterns();
  publish_subscription_states();
  start_live_manager(*this);

  LiveSubscription subscription;
  // Keeps the manager alive as long as the subscription. shared_from_this requires that a
  // shared_ptr already owns the manager.
  subscription.manager_ = shared_from_this();
  subscription.events_ = std::move(rx);
  subscription.status_ = std::move(status_reader);
  subscription.metric_changes_ = std::move(changes);
  subscription.id_ = id;
  return subscription;
}

void LiveManager::drop_subscriber(std::uint64_t id) {
  SharedSubscriber removed;
  std::shared_ptr<const RouteTable> old_routes;
  {
    std::lock_guard lock(subscribers_mutex_);
    auto it = subscribers_.find(id);
    if (it != subscribers_.end()) {
      removed = std::move(it->second);
      subscribers_.erase(it);
      old_routes = rebuild_routes();
    }
  }
  // The entry's ends die outside the lock: they may wake tasks. A route in flight may
  // still hold the entry for a moment; its sends then find the queue closed.
  removed.reset();
  old_routes.reset();
  refresh_wanted_patterns();
}

// Needs subscribers_mutex_ held. A new table is built instead of changing the old one, because a
// router may be reading that one without the lock. The old table is returned so that the caller
// can let it go after unlocking.
std::shared_ptr<const RouteTable> LiveManager::rebuild_routes() {
  auto table = std::make_shared<RouteTable>();
  for (const auto& [id, entry] : subscribers_) {
    for (const auto& pattern : entry->patterns) (*table)[pattern].push_back(entry);
  }
  std::shared_ptr<const RouteTable> old = std::move(routes_);
  routes_ = std::move(table);
  return old;
}

void LiveManager::refresh_wanted_patterns() {
  // Held from the gathering to the send, so two refreshes at once cannot publish an older list
  // after a newer one.
  std::lock_guard lock(subscribers_mutex_);
  std::vector<std::string> wanted;
  for (const auto& [id, entry] : subscribers_) wanted.insert(wanted.end(), entry->patterns.begin(), entry->patterns.end());
  sort_unique(wanted);
  // The binary search relies on the sort just above. The wildcard covers the perf patterns of
  // single computers, so "/u/alice/c/box/e/perf" is left out beside it, while other patterns stay.
  if (std::binary_search(wanted.begin(), wanted.end(), std::string(kComputerWildcard))) {
    std::erase_if(wanted, [](const std::string& p) { return perf_pattern_key(p).has_value(); });
  }
  wanted_patterns_.send(std::move(wanted));
}

// Folds the statuses of a subscriber's patterns into one: Failed beats Retrying, and Retrying
// beats Connecting. While the connection itself is not live, its status goes to every subscriber
// unchanged.
void LiveManager::publish_subscription_states() {
  const LiveStatus connection = connection_status_.current();
  std::lock_guard patterns_lock(pattern_statuses_mutex_);
  std::lock_guard subscribers_lock(subscribers_mutex_);
  const auto wildcard = pattern_statuses_.find(std::string(kComputerWildcard));
  for (auto& [id, entry] : subscribers_) {
    LiveStatus result = connection;
    if (connection.kind == LiveStatus::Kind::Live) {
      for (const auto& pattern : entry->patterns) {
        auto found = pattern_statuses_.end();
        // refresh_wanted_patterns leaves perf patterns out beside the wildcard, so they have no
        // status of their own to find and take the wildcard's.
        if (wildcard != pattern_statuses_.end() && perf_pattern_key(pattern)) {
          found = wildcard;
        } else {
          found = pattern_statuses_.find(pattern);
        }
        // A pattern without an entry has had no status reported yet and counts as connecting. It
        // lowers only a Live result, so a Retrying found earlier is kept.
        if (found == pattern_statuses_.end() || found->second.kind == LiveStatus::Kind::Connecting) {
          if (result.kind == LiveStatus::Kind::Live) result = LiveStatus::connecting();
        } else if (found->second.kind == LiveStatus::Kind::Retrying) {
          result = found->second;
        } else if (found->second.kind == LiveStatus::Kind::Failed) {
          result = found->second;
          break;
        }
      }
    }
    entry->status.send(std::move(result));
  }
}

// Collects the interested cells under subscribers_mutex_ and locks each one only after releasing
// it, so the two kinds of mutex are not held together here. The shared pointers keep a cell alive
// if its subscriber leaves meanwhile.
void LiveManager::notify_metric_change(const std::string& key) {
  std::vector<std::shared_ptr<MetricChanges>> interested;
  {
    std::lock_guard lock(subscribers_mutex_);
    for (const auto& [id, entry] : subscribers_) {
      const bool wants = std::any_of(entry->patterns.begin(), entry->patterns.end(), [&](const std::string& p) {
        if (p == kComputerWildcard) return true;
        auto k = perf_pattern_key(p);
        return k && *k == key;
      });
      if (wants) interested.push_back(entry->metric_changes);
    }
  }
  const Clock::time_point now = Clock::now();
  for (const auto& changes : interested) {
    bool opened = false;
    {
      std::lock_guard lock(changes->mutex);
      // At the limit the set's first key gives way to the new one. A key already present does not
      // grow the set, so it pushes none out.
      if (changes->changed.size() >= kMaxChangedKeys && !changes->changed.contains(key)) {
        changes->changed.erase(changes->changed.begin());
      }
      changes->changed.insert(key);
      if (!changes->deadline) {
        changes->deadline = common::responsiveness::next_half_second_tick(now);
        opened = true;
      }
    }
    // Only a batch's first change moves the deadline the subscriber waits for; the
    // others join the batch it already waits on. A wake per change cost the
    // subscriber's thread a resumption per sample (200 a second for 200 computers).
    if (opened) changes->wake.notify();
  }
}

MetricSnapshot LiveManager::snapshot(const std::string& key) const {
  std::lock_guard lock(metric_mutex_);
  return metric_store_.snapshot(key);
}

MetricSnapshot LiveManager::summary(const std::string& key) const {
  std::lock_guard lock(metric_mutex_);
  return metric_store_.summary(key);
}

// The position reached is kept in the subscription's own cursors, so one subscriber's reading does
// not use up samples for another.
std::vector<ComputerPerfSample> LiveManager::samples_since(LiveSubscription& subscription,
                                                           const std::string& key) const {
  std::lock_guard lock(metric_mutex_);
  return metric_store_.samples_since(subscription.metric_cursors(), key);
}

// ---- Routing --------------------------------------------------------------------------

void RouteBatch::flush() {
  if (owed_.empty()) return;
  {
    // The subscribers' runtime thread is woken once for all of them.
    runtime::WakeBatch gather;
    for (const auto* subscribers : owed_) {
      for (const auto& entry : *subscribers) entry->events.wake_receiver();
    }
  }
  // The pointers in owed_ lead into the route tables that tables_ keeps alive, so they are cleared
  // before the tables.
  owed_.clear();
  events_ = 0;
  // Entries dropped meanwhile die here, outside every lock.
  tables_.clear();
}

// Queues the event but leaves the wake-up to the batch: without a flush afterwards, a parked
// receiver would not learn of it. Perf events are passed over, as they go through
// record_perf_event to the metric store.
void route_live_event(LiveManager& manager, const SharedLiveEvent& event, RouteBatch& batch) {
  if (event->name != "event") return;
  if (is_perf_payload(event->payload)) return;
  const std::string* subscription = string_member(event->payload, "subscription");
  const std::string_view key = subscription ? std::string_view(*subscription) : std::string_view();
  std::shared_ptr<const RouteTable> routes;
  {
    std::lock_guard lock(manager.subscribers_mutex_);
    routes = manager.routes_;
  }
  if (!routes) return;
  const auto found = routes->find(key);
  if (found == routes->end()) return;
  // A full or closed queue loses the event for that subscriber only.
  for (const auto& entry : found->second) (void)entry->events.try_send_deferred(event);
  ++batch.events_;
  // The address of the receiver list stands for the pattern, so ten events on one pattern owe a
  // single round of wake-ups. After a rebuild the list has a new address and is entered as well.
  if (std::find(batch.owed_.begin(), batch.owed_.end(), &found->second) == batch.owed_.end()) {
    batch.owed_.push_back(&found->second);
  }
  // The batch must hold the table, since owed_ now points into it. Comparing with the last table
  // is enough for a run of events on the same one.
  if (batch.tables_.empty() || batch.tables_.back() != routes) batch.tables_.push_back(std::move(routes));
}

void route_live_event(LiveManager& manager, const SharedLiveEvent& event) {
  RouteBatch batch;
  route_live_event(manager, event, batch);
}

std::optional<std::string> record_perf_event(LiveManager& manager, const LiveEvent& event) {
  if (event.name != "event" || !is_perf_payload(event.payload)) return std::nullopt;
  const std::string* target = string_member(event.payload, "target_fqnp");
  if (!target) return std::nullopt;
  auto key = canonical_computer_path(*target);
  if (!key) return std::nullopt;
  auto data = event.payload.find("data");
  if (data == event.payload.end()) return std::nullopt;
  // Parsed before the mutex is taken, so that the lock covers only the stamp and the store's
  // update.
  auto sample = platform::json::read<ComputerPerfSample>(*data);
  if (!sample) return std::nullopt;
  const Clock::time_point now = manager.clock.now();
  std::lock_guard lock(manager.metric_mutex_);
  // Drawn under the mutex, so stamps grow in the order in which the store is written.
  const std::uint64_t stamp = manager.metric_sequence_.fetch_add(1);
  return manager.metric_store_.record_live_sample(*key, std::move(*sample), stamp, now);
}

// ---- Subscription -----------------------------------------------------------------------

LiveSubscription& LiveSubscription::operator=(LiveSubscription&& other) noexcept {
  if (this != &other) {
    // The subscription held so far is dropped first. The moves then leave the other's manager_
    // empty, so its release does nothing and the id is dropped only once.
    release();
    manager_ = std::move(other.manager_);
    events_ = std::move(other.events_);
    status_ = std::move(other.status_);
    metric_changes_ = std::move(other.metric_changes_);
    metric_cursors_ = std::move(other.metric_cursors_);
    id_ = other.id_;
  }
  return *this;
}

LiveSubscription::~LiveSubscription() { release(); }

// A second call does nothing, as manager_ is empty by then. The entry leaves the routes before the
// queue is closed and drained, so the draining also takes what a route in flight still managed to
// queue before the close.
void LiveSubscription::release() {
  if (!manager_) return;
  manager_->drop_subscriber(id_);
  // This may be the last reference to the manager, so nothing below uses it.
  manager_.reset();
  events_.close();
  while (events_.try_receive()) {
  }
  events_ = {};
  status_ = {};
  metric_changes_.reset();
  metric_cursors_.clear();
}

// The queue is tried first in each round, so a due metric batch is handed out only once no event
// is waiting. The waits at the end take nothing; they only send the loop round again.
runtime::Task<LiveUpdate> LiveSubscription::next_update() {
  LiveUpdate update;
  for (;;) {
    // A queued event is taken without touching the metric cell: a subscriber draining
    // a burst pays one queue lock per event.
    auto got = events_.try_receive();
    if (got) {
      update.kind = LiveUpdate::Kind::Event;
      update.event = std::move(*got);
      co_return update;
    }
    if (got.error() == runtime::TryReceiveFailure::closed) {
      update.kind = LiveUpdate::Kind::Closed;
      co_return update;
    }
    // A signal only says "look again": the state below is what counts, so an old
    // signal is dropped before looking. An event queued meanwhile keeps the park
    // below from waiting.
    (void)metric_changes_->wake.try_take();
    std::optional<Clock::time_point> due;
    {
      std::lock_guard lock(metric_changes_->mutex);
      if (metric_changes_->deadline) {
        // At the deadline all keys gathered so far leave together. Clearing the deadline lets the
        // next change open a new batch and signal again.
        if (*metric_changes_->deadline <= Clock::now()) {
          update.kind = LiveUpdate::Kind::MetricsChanged;
          update.changed_keys.assign(metric_changes_->changed.begin(), metric_changes_->changed.end());
          metric_changes_->changed.clear();
          metric_changes_->deadline.reset();
          co_return update;
        }
        // Copied out so that the wait below runs without the mutex.
        due = metric_changes_->deadline;
      }
    }
    // One wait on both sources: each event costs one wake-up, not a race of two tasks.
    if (due) {
      (void)co_await runtime::ready_any_until(*due, events_, metric_changes_->wake);
    } else {
      // No batch is open, so there is no time to wait for. The first change opens one and signals,
      // and the next round parks until its deadline.
      co_await runtime::ready_any(events_, metric_changes_->wake);
    }
  }
}

}  // namespace kavro::services::live
