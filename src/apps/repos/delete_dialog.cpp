#include "apps/repos/delete_dialog.hpp"

#include "ui/line_edit.hpp"

namespace kavro::apps::repos {

namespace tui = platform::tui;

void DeleteDialog::backspace() { ui::line_edit::delete_before(typed, cursor); }
void DeleteDialog::delete_forward() { ui::line_edit::delete_at(typed, cursor); }
void DeleteDialog::cursor_left() { cursor = ui::line_edit::prev_boundary(typed, cursor); }
void DeleteDialog::cursor_right() { cursor = ui::line_edit::next_boundary(typed, cursor); }

void DeleteDialog::insert_char(char32_t c) {
  if (ui::line_edit::is_control(c)) return;
  ui::line_edit::insert_char(typed, cursor, c, kDeleteTextLimit);
}

void DeleteDialog::paste(std::string_view text) {
  ui::line_edit::insert_text(typed, cursor, text, kDeleteTextLimit);
}

DeleteDialog::Outcome DeleteDialog::handle_event(const tui::Event& event) {
  if (const auto* p = std::get_if<tui::Paste>(&event)) {
    paste(p->text);
    return Outcome::None;
  }
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  if (!key || key->kind == tui::KeyEventKind::Release) return Outcome::None;
  const bool ctrl = key->modifiers & tui::key_mod::CONTROL;
  const bool alt = key->modifiers & tui::key_mod::ALT;
  const tui::KeyCode code = key->code;
  switch (code.key) {
    case tui::Key::Esc:
      return Outcome::Close;
    case tui::Key::Enter:
      return confirmed() ? Outcome::Confirm : Outcome::None;
    case tui::Key::Backspace:
      backspace();
      return Outcome::None;
    case tui::Key::Delete:
      delete_forward();
      return Outcome::None;
    case tui::Key::Left:
      cursor_left();
      return Outcome::None;
    case tui::Key::Right:
      cursor_right();
      return Outcome::None;
    case tui::Key::Home:
      cursor = 0;
      return Outcome::None;
    case tui::Key::End:
      cursor = typed.size();
      return Outcome::None;
    case tui::Key::Char:
      break;
    default:
      return Outcome::None;
  }
  if (ctrl) {
    if (code.ch == U'h' || code.ch == U'H') cursor_left();
    if (code.ch == U'l' || code.ch == U'L') cursor_right();
    // Only the lower-case letter: Ctrl+Shift+U is another key.
    if (code.ch == U'u' && !(key->modifiers & tui::key_mod::SHIFT)) {
      typed.clear();
      cursor = 0;
    }
    return Outcome::None;
  }
  if (!alt) insert_char(code.ch);
  return Outcome::None;
}

}  // namespace kavro::apps::repos
