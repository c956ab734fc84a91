/*
 * Matches an action to the host's callback and runs it; an unset callback leaves that key to the
 * child.
 */
#include "view_parts/child_keys.hpp"

namespace kavro::view_parts {

bool take_child_key(view_contract::ActionId id, const view_contract::AppView& child, const ChildKeys& keys) {
  using view_contract::ActionId;
  switch (id) {
    case ActionId::NavBack:
      if (!keys.back || !child.is_at_root()) return false;
      keys.back();
      return true;
    case ActionId::NavFocusLeft:
    case ActionId::NavFocusRight:
      if (!keys.tabs || !child.is_below_search()) return false;
      // Only the two focus ids get here, so not Left means Right.
      keys.tabs(id == ActionId::NavFocusLeft ? -1 : 1);
      return true;
    default:
      return false;
  }
}

}  // namespace kavro::view_parts
