#pragma once
// The views drain their backends' channels with the one budgeted loop.
#include "tick_drain.hpp"

namespace kavro::apps::view_contract {

using responsiveness::drain_events;
using responsiveness::drain_events_up_to;

}  // namespace kavro::apps::view_contract
