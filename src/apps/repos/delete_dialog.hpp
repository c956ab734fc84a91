#pragma once
// The type-to-confirm deletion of one repository: the user types its id.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/tui/event.hpp"

namespace kavro::apps::repos {

inline constexpr std::size_t kDeleteTextLimit = 128;

struct DeleteDialog {
  std::string owner;
  std::string id;
  std::string typed;
  std::size_t cursor = 0;  // byte offset on a character boundary

  void backspace();
  void delete_forward();
  void cursor_left();
  void cursor_right();
  // Control characters are refused, and nothing goes in past the limit.
  void insert_char(char32_t c);
  void paste(std::string_view text);
  // The typed text is the id byte for byte.
  bool confirmed() const { return typed == id; }

  enum class Outcome { None, Close, Confirm };
  // A key press or repeat, or a paste; releases and other events do nothing.
  Outcome handle_event(const platform::tui::Event& event);
};

}  // namespace kavro::apps::repos
