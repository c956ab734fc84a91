/*
 * Matches key presses against the binding table in two ways. match_first tests a single event
 * against each binding and keeps nothing between calls. match_sequence gathers normalised presses
 * in the table's own pending list, so successive keys must be given to the same table, and
 * compares that list with the browse and global bindings. pending_keys_text turns such chords into
 * text.
 */
#include "apps/explorer/worker/key_match.hpp"

#include "common/key_sequence.hpp"

namespace kavro::apps::explorer::worker::bindings {

namespace {

using common::key_sequence::ChordKind;
using common::key_sequence::KeyChord;
using platform::tui::Key;
using platform::tui::KeyCode;
using platform::tui::KeyEvent;
namespace key_mod = platform::tui::key_mod;

// Other modifier bits are dropped before comparing, so they cannot keep a press from equalling its
// binding.
constexpr platform::tui::KeyModifiers kCompared = key_mod::SHIFT | key_mod::CONTROL | key_mod::ALT;

KeyChord normalised(const KeyEvent& key) {
  const auto mods = static_cast<platform::tui::KeyModifiers>(key.modifiers & kCompared);
  // Terminals send the same byte for Ctrl+[ and Esc, so both become a plain Esc. Control must be
  // the only compared modifier: Ctrl+Alt+[ stays as typed.
  if (key.code.is_char(U'[') && mods == key_mod::CONTROL) return KeyChord::key(KeyCode::of(Key::Esc));
  return KeyChord::key(key.code, mods);
}

bool is_plain_char(const KeyChord& typed) {
  return typed.code.key == Key::Char && (typed.modifiers & ~key_mod::SHIFT) == 0;
}

// Compares code, payload and modifiers the way the key codes store them: the
// payload is zero where a key has none.
bool same_key(const KeyChord& bound, const KeyChord& typed) {
  return bound.code == typed.code && bound.modifiers == typed.modifiers;
}

// A carried placeholder character takes the typed one.
ExplorerAction with_capture(ExplorerAction action, char32_t captured) {
  // The action is a copy, so the table keeps its zero placeholder for the next press. A character
  // already set by the binding is not replaced.
  if (auto* input = std::get_if<InputAction>(&action); input && input->op == InputOp::Append && input->ch == 0) {
    input->ch = captured;
  }
  if (auto* sel = std::get_if<SelectionAction>(&action); sel && sel->ch == 0 &&
      (sel->op == SelectionOp::MarkSet || sel->op == SelectionOp::MarkClear || sel->op == SelectionOp::MarkGoto)) {
    sel->ch = captured;
  }
  return action;
}

}  // namespace

std::optional<ExplorerAction> match_first(std::span<const ExplorerBinding> bindings, const platform::tui::Event& event,
                                          BindingContext context) {
  // Order is priority: a binding placed earlier hides a later one for the same event.
  for (const ExplorerBinding& binding : bindings) {
    if (auto action = match_binding(binding, event, context)) return action;
  }
  return std::nullopt;
}

std::optional<std::string> pending_keys_text(std::span<const KeyChord> chords) {
  if (chords.empty()) return std::nullopt;
  std::string text;
  for (const KeyChord& chord : chords) {
    // Control comes before Alt, as in "C-M-x"; Shift is not shown.
    if (chord.modifiers & key_mod::CONTROL) text += "C-";
    if (chord.modifiers & key_mod::ALT) text += "M-";
    text += common::key_sequence::key_name(chord.code);
  }
  return text;
}

SequenceMatch match_sequence(ExplorerBindings& table, const KeyEvent& key) {
  table.pending.push_back(normalised(key));
  const auto& pending = table.pending;
  bool prefix = false;
  for (const ExplorerBinding& binding : table.bindings) {
    if (binding.context && *binding.context != BindingContext::Browse) continue;
    // Also keeps binding.keys[i] in range below.
    if (binding.keys.size() < pending.size()) continue;
    bool matches = true;
    std::optional<char32_t> captured;
    for (std::size_t i = 0; i < pending.size() && matches; ++i) {
      const KeyChord& bound = binding.keys[i];
      if (bound.kind == ChordKind::AnyChar) {
        matches = is_plain_char(pending[i]);
        // Only the first wildcard's character is kept; later wildcards must still be plain
        // characters.
        if (matches && !captured) captured = pending[i].code.ch;
      } else {
        matches = same_key(bound, pending[i]);
      }
    }
    if (!matches) continue;
    // A complete binding wins at once, even over longer ones: with "g" and "gg" both bound, "g"
    // fires on the first press.
    if (binding.keys.size() == pending.size()) {
      table.pending.clear();
      return SequenceMatch{SequenceMatch::Kind::Complete, with_capture(binding.action, captured.value_or(0))};
    }
    // The search goes on, since a later binding may be complete with these keys.
    prefix = true;
  }
  if (prefix) return SequenceMatch{SequenceMatch::Kind::Prefix, std::nullopt};
  // The key that broke the sequence is dropped too, not tried as the start of a new one.
  table.pending.clear();
  return SequenceMatch{};
}

}  // namespace kavro::apps::explorer::worker::bindings
