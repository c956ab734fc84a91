#pragma once
// The shared clock grid of the views' animations.
#include "common/responsiveness.hpp"

namespace kavro::view_contract {

// The first instant strictly after `t` on the process-wide 500 ms grid (its
// origin fixed at the first call), so that spinners and periodic refreshes of
// every view move in step.
common::responsiveness::Instant next_half_second_tick(common::responsiveness::Instant t);

}  // namespace kavro::view_contract
