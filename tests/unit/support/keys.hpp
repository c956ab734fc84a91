#pragma once
// Key events as a terminal reports them, for tests that press keys by hand: a character,
// a named key or any key code, with modifiers and, where it matters, a release or repeat.
#include "platform/tui/event.hpp"

namespace kavro::test {

inline platform::tui::KeyEvent key(platform::tui::KeyCode code,
                                   platform::tui::KeyModifiers mods = platform::tui::key_mod::NONE,
                                   platform::tui::KeyEventKind kind = platform::tui::KeyEventKind::Press) {
  return platform::tui::KeyEvent{code, mods, kind};
}
inline platform::tui::KeyEvent key(char32_t c, platform::tui::KeyModifiers mods = platform::tui::key_mod::NONE,
                                   platform::tui::KeyEventKind kind = platform::tui::KeyEventKind::Press) {
  return key(platform::tui::KeyCode::character(c), mods, kind);
}
inline platform::tui::KeyEvent key(platform::tui::Key k, platform::tui::KeyModifiers mods = platform::tui::key_mod::NONE,
                                   platform::tui::KeyEventKind kind = platform::tui::KeyEventKind::Press) {
  return key(platform::tui::KeyCode::of(k), mods, kind);
}

// A key with Control, and a capital as the terminal reports it: with Shift.
inline platform::tui::KeyEvent ctrl(char32_t c) { return key(c, platform::tui::key_mod::CONTROL); }
inline platform::tui::KeyEvent upper(char32_t c) { return key(c, platform::tui::key_mod::SHIFT); }

}  // namespace kavro::test
