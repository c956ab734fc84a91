#pragma once
// Key presses as the dialogs of the spaces window receive them.
#include "platform/tui/event.hpp"

namespace kavro::apps::spaces::testing {

inline platform::tui::Event key(char32_t c, platform::tui::KeyModifiers mods = platform::tui::key_mod::NONE) {
  return platform::tui::KeyEvent{platform::tui::KeyCode::character(c), mods};
}
inline platform::tui::Event key(platform::tui::Key k, platform::tui::KeyModifiers mods = platform::tui::key_mod::NONE) {
  return platform::tui::KeyEvent{platform::tui::KeyCode::of(k), mods};
}

}  // namespace kavro::apps::spaces::testing
