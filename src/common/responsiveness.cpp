/*
 * Computes deadlines and item shares for bounded work, and formats frame figures. The budget
 * functions take the current time as an argument and read no clock themselves.
 */
#include "common/responsiveness.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace kavro::common::responsiveness {

TickBudget TickBudget::make(std::uint64_t items, Clock::duration slice, Instant now) {
  return TickBudget{items, now + slice};
}

TickBudget TickBudget::for_window(const TickBudget& budget, std::uint64_t cap, Clock::duration slice, Instant now) {
  return TickBudget{std::min(budget.max_items, cap), std::min(now + slice, budget.deadline)};
}

TickBudget TickBudget::split(std::uint64_t n, Instant now) const {
  // The range keeps the divisor from being 0 and from overflowing when it is cast to the signed
  // duration count.
  const std::uint64_t parts = std::clamp<std::uint64_t>(n, 1, std::numeric_limits<std::uint32_t>::max());
  // Rounding up lets a small budget reach each channel: 10 items over 3 give 4 each, 12 in sum, so
  // the shares can exceed the budget. 0 items stay 0.
  const std::uint64_t items = max_items / parts + (max_items % parts != 0 ? 1 : 0);
  const Clock::duration left = deadline > now ? deadline - now : Clock::duration::zero();
  return TickBudget{items, now + left / static_cast<Clock::rep>(parts)};
}

void ResponsivenessStats::restart(Instant now) {
  window_start = now;
  frames = 0;
  poll_max = frame_max = input_to_frame_max = Clock::duration::zero();
  first_input.reset();
}

std::string millis_text(Clock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  const long double ms = static_cast<long double>(ns) / 1'000'000.0L;
  return fmt::format("{:.3f}", static_cast<double>(ms));
}

std::string stats_text(const ResponsivenessStats& stats) {
  return fmt::format("ui: frames={} poll_max_ms={} frame_max_ms={} dispatched_input_to_frame_max_ms={}", stats.frames,
                     millis_text(stats.poll_max), millis_text(stats.frame_max),
                     millis_text(stats.input_to_frame_max));
}

Instant next_half_second_tick(Instant t) {
  using namespace std::chrono;
  static const Instant origin = Clock::now();
  constexpr auto step = duration_cast<Clock::duration>(milliseconds(500));
  const auto d = t - origin;
  // Floor division, so that instants before the origin land on the grid too.
  auto k = d / step;
  // Division truncates toward zero, so -200 ms gives k = 0 and would yield 500 ms; lowered to -1
  // it yields the origin. Exactly -500 ms already has k = -1.
  if (d < Clock::duration::zero() && d % step != Clock::duration::zero()) --k;
  return origin + (k + 1) * step;
}

}  // namespace kavro::common::responsiveness
