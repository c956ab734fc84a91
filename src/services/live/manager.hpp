#pragma once
// The process's one live-events client. Backends subscribe by event pattern; the
// manager keeps one connection to the service's event feed on a thread of its own
// ("kavro-live-events", started by the first subscription), subscribed to the union
// of the wanted patterns. Each event goes to the subscribers holding exactly the
// pattern the service matched, through a queue of 256 per subscriber that never makes
// the connection wait: a full queue loses the event for that subscriber only.
// Computer performance events feed the metric store instead, and subscribers learn
// which computers changed in batches, at most one per 500 ms boundary.
//
// Lock order: pattern statuses before subscribers; the metric store lock is never
// held while either of those or a metric-changes lock is taken.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/live/metric_store.hpp"
#include "services/live/status.hpp"
#include "services/client/http_client.hpp"
#include "services/config/profile.hpp"
#include "platform/runtime.hpp"
#include "platform/runtime/latest.hpp"
#include "platform/runtime/task_type.hpp"

namespace kavro::services::live {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kSubscriberQueue = 256;
inline constexpr std::string_view kLogTarget = "kavro_tui::apps::live";
inline constexpr std::string_view kComputerWildcard = "/u/*/c/*/e/*";

// One Socket.IO event as the connection read it; shared by every subscriber it reaches.
struct LiveEvent {
  std::string name;
  nlohmann::ordered_json payload;  // null when the event carried none
};
using SharedLiveEvent = std::shared_ptr<const LiveEvent>;

struct LiveUpdate {
  enum class Kind { Event, MetricsChanged, Closed };
  Kind kind = Kind::Closed;
  SharedLiveEvent event;                 // Event
  std::vector<std::string> changed_keys;  // MetricsChanged: computer keys, in no order
};

// One subscription's pending computer keys, handed out at the next 500 ms boundary.
struct MetricChanges {
  std::mutex mutex;
  std::unordered_set<std::string> changed;
  std::optional<Clock::time_point> deadline;
  platform::runtime::WakeHandle wake;  // keeps one notification while nobody waits
};

struct SubscriberEntry {
  std::vector<std::string> patterns;  // sorted, without repeats
  platform::runtime::Sender<SharedLiveEvent> events;
  std::shared_ptr<MetricChanges> metric_changes;
  platform::runtime::LatestWriter<LiveStatus> status;
};
using SharedSubscriber = std::shared_ptr<SubscriberEntry>;
class LiveManager;

// The subscribers of each pattern, rebuilt whole on every subscribe and drop: routing
// looks one pattern up in the current table and copies nobody's queue end.
using RouteTable = std::map<std::string, std::vector<SharedSubscriber>, std::less<>>;

// Subscribers that routing queued events for and has not woken yet. The connection
// routes every frame of a burst into one batch and wakes each subscriber once at its
// end, so a burst costs a subscriber one wake-up, not one per event. Flushed on
// destruction.
class RouteBatch {
 public:
  RouteBatch() = default;
  RouteBatch(const RouteBatch&) = delete;
  RouteBatch& operator=(const RouteBatch&) = delete;
  ~RouteBatch() { flush(); }

  bool empty() const { return owed_.empty(); }
  std::size_t events() const { return events_; }
  void flush();

 private:
  friend void route_live_event(LiveManager& manager, const SharedLiveEvent& event, RouteBatch& batch);
  // The tables keep the owed lists (and their entries) alive until the wake.
  std::vector<std::shared_ptr<const RouteTable>> tables_;
  std::vector<const std::vector<SharedSubscriber>*> owed_;
  std::size_t events_ = 0;
};

// What the manager's thread and the metric store read the time with; tests replace them.
struct LiveClock {
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // The reconnection wait after a transient failure.
  std::function<platform::runtime::Task<void>(Clock::duration)> backoff_sleep;  // runtime::sleep when empty
};

class LiveSubscription;

class LiveManager : public std::enable_shared_from_this<LiveManager> {
 public:
  LiveManager();
  ~LiveManager();
  LiveManager(const LiveManager&) = delete;
  LiveManager& operator=(const LiveManager&) = delete;

  // The resolved profile's API root and bearer token, and its TLS settings.
  std::string api_root;
  std::string token;
  config::CaBundleSetting tls_settings;
  // The client of metric history loading, or why it could not be built.
  std::variant<std::string, client::HttpClient> metric_client;
  LiveClock clock;

  // Registers one subscriber; the first subscription of this manager starts its thread.
  LiveSubscription subscribe(std::vector<std::string> patterns);
  LiveSubscription subscribe(std::string_view pattern);

  void refresh_wanted_patterns();
  void publish_subscription_states();
  // Records a changed computer for every subscriber that wants it.
  void notify_metric_change(const std::string& key);

  // The wanted patterns, sorted, perf patterns folded into the computer wildcard.
  std::vector<std::string> wanted_patterns_now() const { return wanted_patterns_.current(); }
  LiveStatus connection_status_now() const { return connection_status_.current(); }
  platform::runtime::LatestReader<LiveStatus> connection_status_reader() const {
    return connection_status_.subscribe();
  }

  // Copies of one computer's data; `samples_since` advances the subscription's cursor.
  MetricSnapshot snapshot(const std::string& key) const;
  MetricSnapshot summary(const std::string& key) const;
  std::vector<ComputerPerfSample> samples_since(LiveSubscription& subscription, const std::string& key) const;

  // ---- Shared with the manager's thread and the history loader ----
  platform::runtime::LatestWriter<std::vector<std::string>> wanted_patterns_;
  platform::runtime::LatestWriter<LiveStatus> connection_status_;
  std::atomic<std::uint64_t> next_subscriber_id_{1};
  std::atomic<std::uint64_t> metric_sequence_{1};
  mutable std::mutex subscribers_mutex_;
  std::map<std::uint64_t, SharedSubscriber> subscribers_;
  std::shared_ptr<const RouteTable> routes_;  // replaced under subscribers_mutex_
  mutable std::mutex metric_mutex_;
  MetricStore metric_store_;
  std::mutex pattern_statuses_mutex_;
  std::map<std::string, LiveStatus> pattern_statuses_;
  std::mutex start_mutex_;
  std::optional<platform::runtime::LatestReader<std::vector<std::string>>> start_slot_;

  void drop_subscriber(std::uint64_t id);

 private:
  // With subscribers_mutex_ held; hands back the old table to be released after unlocking.
  std::shared_ptr<const RouteTable> rebuild_routes();
};

// Owned by one subscriber; dropping it unsubscribes at once.
class LiveSubscription {
 public:
  LiveSubscription() = default;
  LiveSubscription(LiveSubscription&&) noexcept = default;
  LiveSubscription& operator=(LiveSubscription&& other) noexcept;
  ~LiveSubscription();

  explicit operator bool() const { return manager_ != nullptr; }
  std::uint64_t id() const { return id_; }
  LiveManager& manager() const { return *manager_; }

  // The next event, or the next due batch of changed computers, or Closed once the
  // queue has no sender left. Never blocks the thread.
  platform::runtime::Task<LiveUpdate> next_update();

  // The subscriber's status cell; clone it to wait for changes.
  const platform::runtime::LatestReader<LiveStatus>& status() const { return status_; }
  platform::runtime::LatestReader<LiveStatus>& status() { return status_; }

  MetricCursors& metric_cursors() { return metric_cursors_; }

 private:
  friend class LiveManager;
  void release();

  std::shared_ptr<LiveManager> manager_;
  platform::runtime::Receiver<SharedLiveEvent> events_;
  platform::runtime::LatestReader<LiveStatus> status_;
  std::shared_ptr<MetricChanges> metric_changes_;
  MetricCursors metric_cursors_;
  std::uint64_t id_ = 0;
};

// "alice/box" for "/u/alice/c/box" (slashes around allowed); user and name of 1 to 128
// bytes of a-z, 0-9, "_" and "-".
std::optional<std::string> canonical_computer_path(std::string_view path);

// The routing of one event by its payload's "subscription"; perf events are never routed.
// The first form wakes the subscribers at once; the second leaves that to the batch.
void route_live_event(LiveManager& manager, const SharedLiveEvent& event);
void route_live_event(LiveManager& manager, const SharedLiveEvent& event, RouteBatch& batch);
// Stores the sample of a computer "perf" event; its computer key when something was stored.
std::optional<std::string> record_perf_event(LiveManager& manager, const LiveEvent& event);

}  // namespace kavro::services::live
