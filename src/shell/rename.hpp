#pragma once
// The prompt that renames the focused window in place.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tui/event.hpp"

namespace kavro::shell::rename {

struct RenamePrompt {
  std::string text;
  std::size_t cursor = 0;
  bool open = false;

  void open_with(std::string_view title);
  void close();
  // Key presses only. Returns the new title when Enter confirms a non-empty
  // text (the prompt then closes).
  std::optional<std::string> handle_key(const platform::tui::KeyEvent& key);
};

// The characters a window name may be typed with: a-z, 0-9, "-" and "/".
constexpr bool allowed_char(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'-' || c == U'/';
}

}  // namespace kavro::shell::rename
