#pragma once
// The time a task runs on, and a grid of periodic ticks: for headers that declare
// backend tasks without running them (runtime/select.hpp runs loops on them).
#include <chrono>
#include <functional>

#include "platform/runtime/task_type.hpp"

namespace kavro::platform::runtime {

using SteadyClock = std::chrono::steady_clock;

// The time a task runs on. Empty, it is the steady clock and the runtime's timer; a test
// sets both members to a clock that moves only when told (sleep_until ends once it has
// moved to the deadline).
struct TaskClock {
  std::function<SteadyClock::time_point()> now;
  std::function<Task<void>(SteadyClock::time_point)> sleep_until;

  SteadyClock::time_point read() const { return now ? now() : SteadyClock::now(); }
  bool is_steady() const { return !sleep_until; }
};

// Ticks every `every` on a grid counted from `start`. A tick missed while the task was
// busy is taken once, late, and the ones after it keep to the grid.
struct Grid {
  SteadyClock::time_point start;
  SteadyClock::duration every;

  // The first tick after `now`; `start` itself while `now` is before it.
  SteadyClock::time_point after(SteadyClock::time_point now) const {
    if (now < start) return start;
    return start + ((now - start) / every + 1) * every;
  }
};

}  // namespace kavro::platform::runtime
