#pragma once
// The shared clock grid of the views' animations.
#include "responsiveness.hpp"

namespace kavro::apps::view_contract {

// The first instant strictly after `t` on the process-wide 500 ms grid (its
// origin fixed at the first call), so that spinners and periodic refreshes of
// every view move in step.
responsiveness::Instant next_half_second_tick(responsiveness::Instant t);

}  // namespace kavro::apps::view_contract
