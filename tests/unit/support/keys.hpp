#pragma once
// Key events as a terminal reports them, for tests that press keys by hand: a character,
// a named key or any key code, with modifiers and, where it matters, a release or repeat.
#include <string_view>
#include <vector>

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

// Keys written as text, for tables of key sequences: each character is its key, and
// <bs> <esc> <enter> <up> <down> <c-u> name the others ("/ab<bs><esc>").
inline std::vector<platform::tui::KeyEvent> keys_of(std::u32string_view script) {
  namespace tui = platform::tui;
  struct Named {
    std::u32string_view name;
    tui::KeyEvent key;
  };
  const Named named[] = {{U"<bs>", key(tui::Key::Backspace)}, {U"<esc>", key(tui::Key::Esc)},
                         {U"<enter>", key(tui::Key::Enter)},  {U"<up>", key(tui::Key::Up)},
                         {U"<down>", key(tui::Key::Down)},    {U"<c-u>", ctrl(U'u')}};
  std::vector<tui::KeyEvent> out;
  while (!script.empty()) {
    bool found = false;
    for (const Named& n : named) {
      if (script.starts_with(n.name)) {
        out.push_back(n.key);
        script.remove_prefix(n.name.size());
        found = true;
        break;
      }
    }
    if (found) continue;
    out.push_back(key(script.front()));
    script.remove_prefix(1);
  }
  return out;
}

}  // namespace kavro::test
