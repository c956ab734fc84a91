#pragma once
// The one-line text editing of the spaces view's dialogs: a text with a byte cursor on a
// character boundary and a limit in characters, edited by Backspace, Delete, Left/Right
// (and Ctrl+h/l), Home, End and Ctrl+u; control characters are never inserted, pastes are
// cut to the room left.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/tui/event.hpp"

namespace kavro::apps::spaces {

struct FormField {
  std::string text;
  std::size_t cursor = 0;  // byte offset
  std::size_t limit = 0;   // characters

  // Characters below U+0020 and from U+007F to U+009F dropped, the rest inserted up to
  // the limit; the cursor moves past what was inserted.
  void paste(std::string_view pasted);
  // True when the key was an editing key (whether or not it changed anything).
  bool edit(const platform::tui::KeyEvent& key);
  void insert(char32_t c);
  void backspace();
  void delete_forward();
  void left();
  void right();
};

// Rows a text takes when each of its lines is wrapped at word boundaries to `width`
// (0 counts as 1): at least 1 row, at most 65535.
std::uint16_t wrapped_line_count(std::string_view text, std::size_t width);

}  // namespace kavro::apps::spaces
