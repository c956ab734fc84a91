#pragma once
// A text and its cursor as the jobs dialogs edit them: insertion within a character
// limit with control characters dropped, deletion, cursor moves, Ctrl+W and Ctrl+U.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/tui/event.hpp"

namespace kavro::apps::jobs {

struct TextField {
  std::string text;
  std::size_t cursor = 0;  // byte offset on a character boundary
  std::size_t limit = 2048;

  // Control characters dropped (tab and line feed kept when `keep_breaks`), then as many
  // as the limit leaves room for.
  void insert(std::string_view typed, bool keep_breaks = false);
  // The whole text replaced, cut to the limit, the cursor at its end.
  void replace_text(std::string_view value);
  void backspace();
  void delete_forward();
  void left();
  void right();
  void home() { cursor = 0; }
  void end() { cursor = text.size(); }
  void delete_to_start();
  void clear() {
    text.clear();
    cursor = 0;
  }
  void delete_word();

  // The job dialog's insertions: a one-line paste drops every control character; a
  // multi-line one turns "\r\n" and "\r" into "\n" and a tab into a blank, keeps "\n"
  // and drops the other controls. Both stop at the limit.
  void insert_line(std::string_view pasted);
  void insert_multiline(std::string_view pasted);
  // The cursor to the line above (-1) or below (+1), in the same column where that line
  // is long enough and at its end otherwise; nothing past the first or last line.
  void move_line(int step);
  // The job dialog's editing keys: Backspace, Delete, Left/Ctrl+H, Right/Ctrl+L, Home,
  // End, Ctrl+U (the whole field) and typed characters; any other key does nothing.
  void handle_key(const platform::tui::KeyEvent& key);
};

// The editing keys every jobs dialog field shares: Backspace, Delete, Left/Ctrl+H,
// Right/Ctrl+L, Home, End, Ctrl+W, Ctrl+U (`ctrl_u_clears`: the whole field, else what
// lies before the cursor), and typed characters. False for any other key.
bool edit_field(TextField& field, const platform::tui::KeyEvent& key, bool ctrl_u_clears);

}  // namespace kavro::apps::jobs
