#pragma once
// The one wall-clock moment the window tests draw and apply events at, so that ages
// and spinner frames come out the same on every run.
#include <chrono>

#include "apps/assistant/conversation_view.hpp"

namespace kavro::apps::assistant::testing {

inline const WallTime kNow = WallTime(std::chrono::seconds(1'700'000'000));

}  // namespace kavro::apps::assistant::testing
