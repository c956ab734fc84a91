#pragma once
// Display names of the shell's actions in the help overlay. The explorer's
// binding contexts and actions are named by its own binding table.
#include <string>
#include <string_view>

#include "view_contract/bindings/actions.hpp"

namespace kavro::shell::draw {

// "Close window", "Go to top", ...; switchWindow(N) shows as "Window N".
std::string action_label(const view_contract::bindings::Action& action);

// An explorer action's name as the help overlay shows it, read as words: the group, then
// what it does, camel case and underscores split ("navigate::halfPageDown" is "Navigate:
// half page down", "selection::mail::send" is "Selection: mail send", "quit" is "Quit").
std::string readable_action_name(std::string_view name);

}  // namespace kavro::shell::draw
