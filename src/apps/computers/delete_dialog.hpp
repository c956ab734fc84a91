#pragma once
// The delete dialog: the computer's ID must be typed exactly before Enter asks for the
// deletion. The view sends the request; this only edits the typed text and draws.
#include <cstddef>
#include <string>

#include "platform/tui/buffer.hpp"
#include "platform/tui/event.hpp"

namespace kavro::apps::computers::delete_dialog {

inline constexpr std::size_t kInputLimit = 128;  // characters

struct DeleteDialog {
  std::string owner;
  std::string id;
  std::string input;
  std::size_t cursor = 0;  // byte offset, on a character boundary

  bool ready() const { return input == id; }
};

enum class Outcome { Continue, Close, Confirm };

Outcome handle_key(DeleteDialog& dialog, const platform::tui::Event& event);

void insert_char(DeleteDialog& dialog, char32_t c);
void backspace(DeleteDialog& dialog);
void delete_forward(DeleteDialog& dialog);
void move_left(DeleteDialog& dialog);
void move_right(DeleteDialog& dialog);

void render(platform::tui::Buffer& buf, platform::tui::Rect area, const DeleteDialog& dialog);

}  // namespace kavro::apps::computers::delete_dialog
