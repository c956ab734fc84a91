#pragma once
// Key presses as the dialogs of the spaces window receive them.
#include "platform/tui/event.hpp"
#include "support/keys.hpp"

namespace kavro::apps::spaces::testing {

inline platform::tui::Event key(char32_t c, platform::tui::KeyModifiers mods = platform::tui::key_mod::NONE) {
  return kavro::test::key(c, mods);
}
inline platform::tui::Event key(platform::tui::Key k, platform::tui::KeyModifiers mods = platform::tui::key_mod::NONE) {
  return kavro::test::key(k, mods);
}

}  // namespace kavro::apps::spaces::testing
