#pragma once
// Work budgets that keep the full-screen shell responsive: how much a view may
// drain from its background channels in one call of `tick`, and the figures
// the shell keeps about its own frames when debug logging is on.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kavro::common::responsiveness {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// A view drains at most `max_items` items and stops once `deadline` passed.
struct TickBudget {
  std::uint64_t max_items = 0;
  Instant deadline;

  // {items, now + slice}
  static TickBudget make(std::uint64_t items, Clock::duration slice, Instant now = Clock::now());
  // {min(budget's items, cap), min(now + slice, budget's deadline)}
  static TickBudget for_window(const TickBudget& budget, std::uint64_t cap, Clock::duration slice,
                               Instant now = Clock::now());
  // One of n equal shares, for views that drain several channels: the items
  // rounded up, the time left divided (n = 0 counts as 1).
  TickBudget split(std::uint64_t n, Instant now = Clock::now()) const;

  bool expired(Instant now = Clock::now()) const { return now >= deadline; }
};

// The first instant strictly after `t` on the process-wide 500 ms grid (its
// origin fixed at the first call), so that spinners, periodic refreshes and
// batched live-metric changes of every view move in step.
Instant next_half_second_tick(Instant t);

// The shell's frame figures of one statistics window (about a second).
struct ResponsivenessStats {
  bool active = false;
  Instant window_start;
  std::uint64_t frames = 0;
  Clock::duration poll_max{};
  Clock::duration frame_max{};
  Clock::duration input_to_frame_max{};
  std::optional<Instant> first_input;

  void restart(Instant now);
};

// "ui: frames=N poll_max_ms=A frame_max_ms=B dispatched_input_to_frame_max_ms=C",
// each maximum in milliseconds with three decimals.
std::string stats_text(const ResponsivenessStats& stats);

// Milliseconds with three decimals, from whole nanoseconds.
std::string millis_text(Clock::duration d);

}  // namespace kavro::common::responsiveness
