#include "shell/draw/action_names.hpp"

#include <fmt/format.h>

namespace kavro::shell::draw {

std::string action_label(const bindings::Action& action) {
  if (action.id == bindings::ActionId::SwitchWindow) return fmt::format("Window {}", action.window);
  return std::string(bindings::action_info(action.id).label);
}

}  // namespace kavro::shell::draw
