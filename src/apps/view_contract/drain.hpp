#pragma once
// The views drain their backends' channels and their own queues with the one budgeted loop.
#include "tick_drain.hpp"

namespace kavro::apps::view_contract {

using responsiveness::drain_events;
using responsiveness::drain_steps;
using responsiveness::Took;
using responsiveness::drain_events_up_to;
using responsiveness::drain_whole_batches;

}  // namespace kavro::apps::view_contract
