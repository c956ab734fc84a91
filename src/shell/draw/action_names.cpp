#include "shell/draw/action_names.hpp"

#include <fmt/format.h>

namespace kavro::shell::draw {

std::string action_label(const apps::view_contract::bindings::Action& action) {
  if (action.id == apps::view_contract::bindings::ActionId::SwitchWindow) return fmt::format("Window {}", action.window);
  return std::string(apps::view_contract::bindings::action_info(action.id).label);
}

}  // namespace kavro::shell::draw
