#pragma once
// Display names of the shell's actions in the help overlay. The explorer's
// binding contexts and actions are named by its own binding table.
#include <string>

#include "apps/view_contract/bindings/actions.hpp"

namespace kavro::shell::draw {

// "Close window", "Go to top", ...; switchWindow(N) shows as "Window N".
std::string action_label(const apps::view_contract::bindings::Action& action);

}  // namespace kavro::shell::draw
