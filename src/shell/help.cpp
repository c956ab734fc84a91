/*
 * Drives a modal pager with two states, told apart by whether search holds a string: while it
 * does, typed keys edit the query; otherwise they move scroll. Handling a key only changes these
 * fields and draws nothing. Edits to the query return the view to the top.
 */
#include "shell/help.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "common/ui/line_edit.hpp"
#include "platform/text.hpp"

namespace kavro::shell {

namespace tui = platform::tui;

namespace {

// Stops at the largest value instead of wrapping round to the top; comparing with max - b keeps
// the test itself from overflowing.
std::size_t sat_add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

bool plain_char(const tui::KeyEvent& key, char32_t c) {
  return key.modifiers == tui::key_mod::NONE && key.code.key == tui::Key::Char && key.code.ch == c;
}

}  // namespace

void HelpOverlay::open_overlay() {
  open = true;
  scroll = 0;
  search.reset();
}

void HelpOverlay::close() {
  open = false;
  search.reset();
}

bool HelpOverlay::handle_key(const tui::KeyEvent& key) {
  if (!open) return false;
  const tui::KeyCode& code = key.code;

  if (search) {
    if (code.key == tui::Key::Char && (key.modifiers & ~tui::key_mod::SHIFT) == 0) {
      platform::text::append_utf8(*search, code.ch);
      scroll = 0;
    } else if (code.key == tui::Key::Backspace) {
      // Cuts from the start of the last character to the end, so a multi-byte character goes
      // whole.
      if (!search->empty()) search->erase(common::ui::line_edit::prev_boundary(*search, search->size()));
      // Backspace on a query that is empty, or becomes so, leaves search mode.
      if (search->empty()) search.reset();
      scroll = 0;
    } else if (code.key == tui::Key::Esc) {
      search.reset();
      scroll = 0;
    }
    return true;
  }

  const bool ctrl_only = key.modifiers == tui::key_mod::CONTROL && code.key == tui::Key::Char;
  // At least 1, so half-page keys still move while page_rows is 0; 25 rows give 12.
  const std::size_t half = std::max<std::size_t>(page_rows / 2, 1);
  if (code.key == tui::Key::Up || plain_char(key, U'k')) {
    if (scroll > 0) --scroll;
  } else if (code.key == tui::Key::Down || plain_char(key, U'j')) {
    scroll = sat_add(scroll, 1);
  } else if (plain_char(key, U'g')) {
    if (g_pending) scroll = 0;
    g_pending = !g_pending;
  } else if (key.modifiers == tui::key_mod::SHIFT && code.key == tui::Key::Char && (code.ch == U'G' || code.ch == U'g')) {
    scroll = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
    g_pending = false;
  } else if (ctrl_only && code.ch == U'd') {
    scroll = sat_add(scroll, half);
  } else if (ctrl_only && code.ch == U'u') {
    // The subtraction is unsigned, so the smaller case is caught first: from 5 with half 12 the
    // result is 0.
    scroll = scroll > half ? scroll - half : 0;
  } else if (code.key == tui::Key::Esc || plain_char(key, U'q')) {
    close();
  } else if (plain_char(key, U'/')) {
    search = std::string();
  } else {
    g_pending = false;
  }
  return true;
}

}  // namespace kavro::shell
