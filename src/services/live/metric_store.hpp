#pragma once
// The recent performance samples and capacity of each computer a view asked about,
// filled by the live feed and by metric history loads, read as copies by any thread.
// Bounded everywhere: 2048 computers, 1200 samples each.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/runtime.hpp"
#include "services/live/perf_sample.hpp"

namespace kavro::services::live {

inline constexpr std::size_t kMaxComputers = 2048;
inline constexpr std::size_t kMaxSamples = 1200;
inline constexpr std::size_t kMaxChangedKeys = 2048;
inline constexpr std::size_t kCursorPruneFrom = 2048;

struct CapacitySummary {
  std::optional<double> cores;
  std::optional<double> memory_bytes;
  std::optional<double> disk_bytes;
  std::optional<bool> network_access;

  bool empty() const { return !cores && !memory_bytes && !disk_bytes && !network_access; }
  bool operator==(const CapacitySummary&) const = default;
};

struct ComputerMetrics {
  std::optional<CapacitySummary> capacity;
  std::deque<ComputerPerfSample> samples;  // oldest first
  std::optional<std::string> stream_id;
  std::optional<std::chrono::steady_clock::time_point> history_loaded_at;
  platform::runtime::Semaphore load_lock{1};  // one history load of this computer at a time
  std::uint64_t written_stamp = 0;
  std::uint64_t live_stamp = 0;
  std::optional<bool> supported;
};

struct MetricSnapshot {
  std::optional<CapacitySummary> capacity;
  std::vector<ComputerPerfSample> samples;  // oldest first
  std::optional<std::string> stream_id;
  std::optional<bool> supported;

  bool operator==(const MetricSnapshot&) const = default;
};

// Per subscription: the last sample handed out per computer key.
using MetricCursors = std::unordered_map<std::string, ComputerPerfSample>;

// Whether `a` comes after `b`: by sequence within one stream, else by the time
// read from `sampled_at` (an unreadable time counts as newer across streams).
bool perf_sample_is_newer(const ComputerPerfSample& a, const ComputerPerfSample& b);

// The map behind the manager's metric lock; every call below expects that lock held.
class MetricStore {
 public:
  // Get or create; a new entry first evicts the one written longest ago when full.
  ComputerMetrics& entry(const std::string& key);
  ComputerMetrics* find(const std::string& key);
  bool contains(const std::string& key) const { return entries_.contains(key); }
  std::size_t size() const { return entries_.size(); }

  // Stamps from the manager's `metric_sequence`; `now` becomes the sample's receive time.
  std::optional<std::string> record_live_sample(const std::string& key, ComputerPerfSample sample,
                                                std::uint64_t stamp, std::chrono::steady_clock::time_point now);
  MetricSnapshot snapshot(const std::string& key) const;
  MetricSnapshot summary(const std::string& key) const;
  std::vector<ComputerPerfSample> samples_since(MetricCursors& cursors, const std::string& key) const;

  static MetricSnapshot copy_snapshot(const ComputerMetrics& metrics, bool with_samples = true);

 private:
  std::unordered_map<std::string, std::unique_ptr<ComputerMetrics>> entries_;
};

}  // namespace kavro::services::live
