#pragma once
// What a host keeps of the list keys while a hosted child has the focus: Back goes past
// the child once the child is at its root (it has nothing of its own left to back out
// of), and the tabs switch while the child shows no search (whose field reads Left and
// Right as moves of its cursor). Every other key is the child's.
#include <functional>

#include "view_contract/action.hpp"
#include "view_contract/app_view.hpp"

namespace kavro::view_parts {

struct ChildKeys {
  std::function<void()> back;
  // A step through the host's tabs: -1 (FocusLeft), +1 (FocusRight).
  std::function<void(int step)> tabs;
};

// True when the host took the key and the child is not to see it.
bool take_child_key(view_contract::ActionId id, const view_contract::AppView& child, const ChildKeys& keys);

}  // namespace kavro::view_parts
