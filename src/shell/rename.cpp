/*
 * Edits one line of text in place, with the cursor held as a byte offset that the line_edit
 * helpers move by whole characters. The caller applies the new title, which is returned once;
 * every other key yields nothing.
 */
#include "shell/rename.hpp"

#include "common/ui/line_edit.hpp"

namespace kavro::shell::rename {

namespace tui = platform::tui;
namespace le = common::ui::line_edit;

void RenamePrompt::open_with(std::string_view title) {
  // The current title is taken as it is; allowed_char limits only what is typed afterwards.
  text.assign(title);
  cursor = text.size();
  open = true;
}

void RenamePrompt::close() { open = false; }

std::optional<std::string> RenamePrompt::handle_key(const tui::KeyEvent& key) {
  switch (key.code.key) {
    case tui::Key::Backspace:
      le::delete_before(text, cursor);
      return std::nullopt;
    case tui::Key::Enter:
      // Enter on an empty text leaves the prompt open, so a window can't be given an empty name.
      if (text.empty()) return std::nullopt;
      open = false;
      return text;
    case tui::Key::Left:
      cursor = le::prev_boundary(text, cursor);
      return std::nullopt;
    case tui::Key::Right:
      cursor = le::next_boundary(text, cursor);
      return std::nullopt;
    case tui::Key::Esc:
      close();
      return std::nullopt;
    case tui::Key::Char:
      if ((key.modifiers & ~tui::key_mod::SHIFT) == 0 && allowed_char(key.code.ch)) {
        le::insert_char(text, cursor, key.code.ch, SIZE_MAX);
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace kavro::shell::rename
