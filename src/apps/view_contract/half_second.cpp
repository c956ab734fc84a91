/*
 * Forwards to the responsiveness function of the same name, adding no state.
 */
#include "apps/view_contract/half_second.hpp"

namespace kavro::apps::view_contract {

responsiveness::Instant next_half_second_tick(responsiveness::Instant t) {
  return responsiveness::next_half_second_tick(t);
}

}  // namespace kavro::apps::view_contract
