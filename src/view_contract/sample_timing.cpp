/*
 * Measures the time since the count's base in sample intervals and derives the chart's progress,
 * phase and scroll from it, while lateness is judged from the last arrival alone.
 */
#include "view_contract/sample_timing.hpp"

#include <algorithm>
#include <cmath>

namespace kavro::view_contract {

SampleTiming sample_timing(std::optional<std::chrono::steady_clock::time_point> last_arrival,
                           std::optional<std::chrono::steady_clock::time_point> base, std::uint64_t interval_ms,
                           std::chrono::steady_clock::time_point now) {
  using Duration = std::chrono::steady_clock::duration;
  SampleTiming timing;
  if (!last_arrival) return timing;
  const auto age = std::max(now - *last_arrival, Duration::zero());
  const auto since = std::max(now - base.value_or(*last_arrival), Duration::zero());
  const double interval = static_cast<double>(std::max<std::uint64_t>(interval_ms, 1)) / 1000.0;
  // With an interval of 2000 ms and 5 s since the base, g is 2.5: progress 1, phase 0.5, 2 elapsed
  // intervals.
  const double g = std::chrono::duration<double>(since).count() / interval;
  timing.progress = std::min(g, 1.0);
  timing.phase = g - std::trunc(g);
  timing.elapsed_intervals =
      g <= 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor(std::min(g, 1e9))), 120);
  // An interval of 500 ms gives 3 s, one of 2000 ms gives 6 s.
  const auto threshold = std::max<Duration>(std::chrono::seconds(3), std::chrono::milliseconds(interval_ms) * 3);
  if (age >= threshold) timing.stale_age = age;
  return timing;
}

}  // namespace kavro::view_contract
