/*
 * Decides whether one terminal event triggers a binding and returns a copy of its action. The key
 * count, the context and the press are checked first; then comes either the character wildcard or
 * an exact comparison, for which Control+'[' has been folded to Esc. The typed character goes into
 * the copy last, so the binding itself stays unchanged and no state is kept between calls.
 */
#include "apps/explorer/worker/match_binding.hpp"

namespace kavro::apps::explorer::worker::bindings {

namespace {

namespace tui = platform::tui;
namespace key_mod = tui::key_mod;

// Terminals send Control+'[' as the escape byte itself; the two are one key.
tui::KeyEvent escape_folded(tui::KeyEvent key) {
  if (key.code.key == tui::Key::Char && key.code.ch == U'[' && key.modifiers == key_mod::CONTROL) {
    key.code = tui::KeyCode::of(tui::Key::Esc);
    key.modifiers = key_mod::NONE;
  }
  return key;
}

// Compares only the field that the key type uses: F5 and F6 differ by number, while two Esc codes
// are equal whatever their number and ch hold.
bool same_key(const tui::KeyCode& spec, const tui::KeyCode& event) {
  if (spec.key != event.key) return false;
  switch (spec.key) {
    case tui::Key::F:
    case tui::Key::Media:
    case tui::Key::Modifier:
      return spec.number == event.number;
    case tui::Key::Char:
      return spec.ch == event.ch;
    default:
      return true;
  }
}

ExplorerAction with_captured(ExplorerAction action, char32_t captured) {
  if (auto* input = std::get_if<InputAction>(&action)) {
    // Zero marks the open placeholder; a character fixed in the binding is kept.
    if (input->op == InputOp::Append && input->ch == 0) input->ch = captured;
  } else if (auto* selection = std::get_if<SelectionAction>(&action)) {
    const bool mark = selection->op == SelectionOp::MarkSet || selection->op == SelectionOp::MarkClear ||
                      selection->op == SelectionOp::MarkGoto;
    if (mark && selection->ch == 0) selection->ch = captured;
  }
  return action;
}

}  // namespace

std::optional<ExplorerAction> match_binding(const ExplorerBinding& binding, const platform::tui::Event& event,
                                            BindingContext context) {
  if (binding.keys.size() != 1) return std::nullopt;
  if (binding.context && *binding.context != context) return std::nullopt;
  const auto* raw = std::get_if<tui::KeyEvent>(&event);
  if (raw == nullptr || !raw->is_press()) return std::nullopt;

  const common::key_sequence::KeyChord& chord = binding.keys.front();
  if (chord.kind == common::key_sequence::ChordKind::AnyChar) {
    // The raw event is tested here, so Control+'[' is no wildcard character and can match only as
    // Esc below.
    const bool plain = raw->modifiers == key_mod::NONE || raw->modifiers == key_mod::SHIFT;
    if (raw->code.key != tui::Key::Char || !plain) return std::nullopt;
    return with_captured(binding.action, raw->code.ch);
  }
  const tui::KeyEvent key = escape_folded(*raw);
  if (key.modifiers != chord.modifiers || !same_key(chord.code, key.code)) return std::nullopt;
  const char32_t captured = key.code.key == tui::Key::Char ? key.code.ch : 0;
  return with_captured(binding.action, captured);
}

}  // namespace kavro::apps::explorer::worker::bindings
