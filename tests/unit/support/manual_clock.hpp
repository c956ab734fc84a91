#pragma once
// A clock that moves only when told, for code that takes its clock as a function: time
// limits and budgets are tested by moving it, never by waiting.
#include <chrono>
#include <functional>

#include "platform/runtime/async.hpp"
#include "platform/runtime/task_clock.hpp"
#include "platform/runtime/wake.hpp"

namespace kavro::testing {

template <class TimePoint>
struct ManualClock {
  // Not the clock's epoch, so that a reading taken "before" it is still a valid time.
  TimePoint now = TimePoint{} + std::chrono::hours(1);

  void advance(typename TimePoint::duration by) { now += by; }
  // Reads this clock for as long as it lives.
  std::function<TimePoint()> fn() {
    return [this] { return now; };
  }
};

// Time for a task that reads and sleeps on a TaskClock: it moves only when the test says
// so, and a sleeper wakes at each move and looks again.
struct HandClock {
  using SteadyClock = platform::runtime::SteadyClock;

  SteadyClock::time_point now = SteadyClock::time_point{} + std::chrono::hours(1);
  platform::runtime::WakeHandle moved;

  platform::runtime::TaskClock task_clock() {
    return platform::runtime::TaskClock{[this] { return now; },
                                        [this](SteadyClock::time_point deadline) { return sleep_until(deadline); }};
  }
  platform::runtime::Task<void> sleep_until(SteadyClock::time_point deadline) {
    while (now < deadline) co_await platform::runtime::notified(moved);
  }
  void advance(SteadyClock::duration by) {
    now += by;
    moved.notify();
  }
};

}  // namespace kavro::testing
