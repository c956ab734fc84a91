#pragma once
// Where a live metric stream stands between its samples: how far the current
// sample interval has run (the easing of a newly arrived value and the glow over
// the newest points follow it), how many whole intervals passed without a new
// sample (charts scroll left by one empty point per interval) and whether the
// newest sample is late. The computers screens and the assistant's telemetry
// panel read the same clock, so their charts move alike.
#include <chrono>
#include <cstdint>
#include <optional>

namespace kavro::view_contract {

struct SampleTiming {
  double progress = 1;  // 0..1 of the current interval
  double phase = 1;     // fractional part of the intervals passed
  std::uint64_t elapsed_intervals = 0;  // whole intervals passed, at most 120
  std::optional<std::chrono::steady_clock::duration> stale_age;  // the newest sample's age once late
};

// `last_arrival`: when the newest sample arrived (none: nothing arrived yet, the
// defaults). `base`: where the interval count starts (the arrival when none). A
// sample is late once its age reaches three intervals, and never before 3 s.
SampleTiming sample_timing(std::optional<std::chrono::steady_clock::time_point> last_arrival,
                           std::optional<std::chrono::steady_clock::time_point> base, std::uint64_t interval_ms,
                           std::chrono::steady_clock::time_point now);

}  // namespace kavro::view_contract
