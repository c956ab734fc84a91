#pragma once
// The moment the metric tests take their first sample at: far enough from the clock's
// epoch that windows reaching back from it never go below zero.
#include <chrono>

#include "apps/computers/list_state.hpp"

namespace kavro::apps::computers::sample_time {

inline const Clock::time_point t0 = Clock::time_point{} + std::chrono::seconds(1000);

}  // namespace kavro::apps::computers::sample_time
