#pragma once
// A clock that moves only when told, for code that takes its clock as a function: time
// limits and budgets are tested by moving it, never by waiting.
#include <chrono>
#include <functional>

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

}  // namespace kavro::testing
