#pragma once
// Key presses as the shell receives them: a character, or a named key, with modifiers.
#include "platform/tui/event.hpp"

namespace kavro::shell::keys {

inline platform::tui::KeyEvent ch(char32_t c, platform::tui::KeyModifiers mods = platform::tui::key_mod::NONE) {
  return platform::tui::KeyEvent{platform::tui::KeyCode::character(c), mods};
}
inline platform::tui::KeyEvent k(platform::tui::Key kk, platform::tui::KeyModifiers mods = platform::tui::key_mod::NONE) {
  return platform::tui::KeyEvent{platform::tui::KeyCode::of(kk), mods};
}

}  // namespace kavro::shell::keys
