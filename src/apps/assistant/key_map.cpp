#include "apps/assistant/key_map.hpp"

namespace kavro::apps::assistant {
namespace {

using platform::tui::Key;
using platform::tui::KeyCode;
namespace mod = platform::tui::key_mod;

KeyBinding row(InputAction action, KeyCode code, platform::tui::KeyModifiers modifiers = mod::NONE) {
  return {std::move(action), code, modifiers};
}
KeyBinding edit(EditOp op, KeyCode code, platform::tui::KeyModifiers modifiers = mod::NONE) {
  return row(input_action::Edit{op}, code, modifiers);
}
KeyCode ch(char32_t c) { return KeyCode::character(c); }
KeyCode key(Key k) { return KeyCode::of(k); }

}  // namespace

std::vector<KeyBinding> default_key_map() {
  return {
      row(input_action::Fetch{}, ch(U'f'), mod::CONTROL),
      edit(EditOp::NewLine, ch(U'j'), mod::CONTROL),
      edit(EditOp::CursorUp, key(Key::Up)),
      edit(EditOp::CursorDown, key(Key::Down)),
      edit(EditOp::AcceptFile, key(Key::Tab)),
      edit(EditOp::CursorLeft, key(Key::Left)),
      edit(EditOp::CursorRight, key(Key::Right)),
      edit(EditOp::WordLeft, key(Key::Left), mod::CONTROL),
      edit(EditOp::WordRight, key(Key::Right), mod::CONTROL),
      edit(EditOp::CursorHome, key(Key::Home)),
      edit(EditOp::CursorEnd, key(Key::End)),
      edit(EditOp::CursorHome, ch(U'a'), mod::CONTROL),
      edit(EditOp::CursorEnd, ch(U'e'), mod::CONTROL),
      edit(EditOp::DeleteAt, key(Key::Delete)),
      edit(EditOp::DeleteWordBefore, ch(U'w'), mod::CONTROL),
      edit(EditOp::DeleteWordAfter, ch(U'd'), mod::ALT),
      edit(EditOp::DeleteToEnd, ch(U'k'), mod::CONTROL),
      edit(EditOp::Submit, key(Key::Enter)),
      edit(EditOp::NewLine, key(Key::Enter), mod::ALT),
      edit(EditOp::NewLine, key(Key::Enter), mod::SHIFT),
      edit(EditOp::DeleteBefore, key(Key::Backspace)),
      // The engine's help, not a question about "help".
      row(input_action::SubmitText{"/help"}, KeyCode::function(1)),
      edit(EditOp::NewLine, KeyCode::function(2)),
      row(input_action::ToggleContext{}, ch(U'b'), mod::CONTROL),
      row(input_action::ToggleLogs{}, ch(U'l'), mod::CONTROL),
      row(input_action::SyncNow{}, ch(U's'), mod::CONTROL),
      row(input_action::ListConversations{}, ch(U't'), mod::CONTROL),
      row(input_action::Detach{}, ch(U'z'), mod::CONTROL),
      row(input_action::ScrollLineUp{}, key(Key::PageUp)),
      row(input_action::ScrollLineDown{}, key(Key::PageDown)),
      row(input_action::ScrollLineUp{}, key(Key::Up), mod::SHIFT),
      row(input_action::ScrollLineDown{}, key(Key::Down), mod::SHIFT),
  };
}

std::optional<InputAction> lookup_key(const std::vector<KeyBinding>& key_map, const platform::tui::KeyEvent& event) {
  if (!event.is_press()) return std::nullopt;
  for (const auto& binding : key_map) {
    if (binding.code == event.code && binding.modifiers == event.modifiers) return binding.action;
  }
  if (event.code.key == Key::Char && (event.modifiers == mod::NONE || event.modifiers == mod::SHIFT)) {
    return input_action::Edit{event.code.ch};
  }
  return std::nullopt;
}

std::optional<std::pair<ChipAxis, int>> navigation_step(const platform::tui::KeyEvent& event) {
  const auto m = event.modifiers;
  const bool none = m == mod::NONE;
  const bool none_or_ctrl = none || m == mod::CONTROL;
  const auto& code = event.code;
  if (code.key == Key::Tab && none) return std::pair{ChipAxis::Sequence, 1};
  if (code.key == Key::BackTab) return std::pair{ChipAxis::Sequence, -1};
  if ((code.key == Key::Left || code.key == Key::Backspace) && none) return std::pair{ChipAxis::Horizontal, -1};
  if (code.is_char(U'h') && none_or_ctrl) return std::pair{ChipAxis::Horizontal, -1};
  if (code.key == Key::Right && none) return std::pair{ChipAxis::Horizontal, 1};
  if (code.is_char(U'l') && none) return std::pair{ChipAxis::Horizontal, 1};
  if (code.key == Key::Up && none) return std::pair{ChipAxis::Vertical, -1};
  if (code.is_char(U'k') && none_or_ctrl) return std::pair{ChipAxis::Vertical, -1};
  if (code.key == Key::Down && none) return std::pair{ChipAxis::Vertical, 1};
  if (code.is_char(U'j') && none_or_ctrl) return std::pair{ChipAxis::Vertical, 1};
  if (code.key == Key::Enter && m == mod::CONTROL) return std::pair{ChipAxis::Vertical, 1};
  return std::nullopt;
}

}  // namespace kavro::apps::assistant
