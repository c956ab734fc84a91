/*
 * Forwards to the common responsiveness clock; no grid state is held here.
 */
#include "view_contract/half_second.hpp"

namespace kavro::view_contract {

common::responsiveness::Instant next_half_second_tick(common::responsiveness::Instant t) {
  return common::responsiveness::next_half_second_tick(t);
}

}  // namespace kavro::view_contract
