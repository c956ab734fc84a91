#pragma once
// The names of the actions a key binding can do (the actions themselves are
// the view contract's), and their parser.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "view_contract/action.hpp"

namespace kavro::view_contract::bindings {

using view_contract::Action;
using view_contract::ActionId;
using view_contract::kActionCount;

// One row of the action table, as the configuration names it.
struct ActionInfo {
  ActionId id;
  std::string_view ns;     // "shell", "nav", "computer", ...
  std::string_view name;   // "closeWindow"; "switchWindow" for id 3
  std::string_view label;  // the help overlay's text; "Window {}" for id 3
};

// Indexed by id; "tag" is also accepted under "computer" (see parse_action).
std::span<const ActionInfo> action_table();
const ActionInfo& action_info(ActionId id);

// "namespace::name" -> Action; "shell::switchWindow(N)" carries N.
std::expected<Action, std::string> parse_action(std::string_view text);

// The name without every leading repetition of "switchWindow(".
std::string_view strip_switch_window(std::string_view name);

}  // namespace kavro::view_contract::bindings
