#pragma once
// The views drain their backends' channels and their own queues with the one budgeted loop.
#include "common/tick_drain.hpp"

namespace kavro::view_contract {

using common::responsiveness::drain_events;
using common::responsiveness::drain_steps;
using common::responsiveness::Took;
using common::responsiveness::drain_events_up_to;
using common::responsiveness::drain_whole_batches;

}  // namespace kavro::view_contract
