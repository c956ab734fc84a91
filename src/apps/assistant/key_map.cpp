/*
 * Turns a key press into an action, a NORMAL-mode operation or a chip step by scanning small
 * tables of keys and modifiers from the top. lookup_key and lookup_normal_key search the table
 * they are handed, and only the first falls back to typing the character; navigation_step reads
 * the one table that is built once and shared. key_help walks the same three tables, so a new row
 * shows up in the help by itself, provided its operation has a label.
 */
#include "apps/assistant/key_map.hpp"

#include "common/key_sequence.hpp"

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

// No two rows share both key and modifiers, so their order sets only the order of the help; if a
// chord were added twice, the upper row would win. One operation may have several chords: NewLine
// answers to Ctrl+J, Alt+Enter, Shift+Enter and F2.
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

// Ctrl+A finds its row and gives CursorHome; a plain 'a' matches no row and is typed; Alt+X
// matches no row and gives nothing.
std::optional<InputAction> lookup_key(const std::vector<KeyBinding>& key_map, const platform::tui::KeyEvent& event) {
  if (!event.is_press()) return std::nullopt;
  for (const auto& binding : key_map) {
    // Modifiers are compared for equality, not as a mask: Ctrl+Shift+Left does not match the
    // Ctrl+Left row. This keeps Enter, Alt+Enter and Shift+Enter apart.
    if (binding.code == event.code && binding.modifiers == event.modifiers) return binding.action;
  }
  // Reached only after the whole table, so a row bound to a bare character would win over typing
  // it. Shift is let through because capitals need it; with Ctrl or Alt held, an unbound letter
  // must not land in the input.
  if (event.code.key == Key::Char && (event.modifiers == mod::NONE || event.modifiers == mod::SHIFT)) {
    return input_action::Edit{event.code.ch};
  }
  return std::nullopt;
}

// The capital rows name both the capital letter and SHIFT, since both must equal what the event
// reports.
std::vector<NormalBinding> normal_key_map() {
  return {
      {NormalOp::ToggleChip, key(Key::Enter)},
      {NormalOp::OpenToolCall, key(Key::Enter), mod::SHIFT},
      {NormalOp::StopWaiting, key(Key::Esc)},
      {NormalOp::Insert, ch(U'i')},
      {NormalOp::Append, ch(U'a')},
      {NormalOp::AppendAtEnd, ch(U'A'), mod::SHIFT},
      {NormalOp::InsertAtStart, ch(U'I'), mod::SHIFT},
      {NormalOp::Mounts, ch(U'm')},
      {NormalOp::HalfPageUp, ch(U'u'), mod::CONTROL},
      {NormalOp::HalfPageDown, ch(U'd'), mod::CONTROL},
  };
}

std::optional<NormalOp> lookup_normal_key(const std::vector<NormalBinding>& key_map,
                                          const platform::tui::KeyEvent& event) {
  if (!event.is_press()) return std::nullopt;
  for (const auto& binding : key_map) {
    if (binding.code == event.code && binding.modifiers == event.modifiers) return binding.op;
  }
  return std::nullopt;
}

// The reference stays valid for the rest of the program, because the table is a function-local
// static built on the first call. A step of -1 goes back, left or up, and 1 goes forward, right or
// down.
const std::vector<ChipStep>& chip_steps() {
  using Axis = ChipAxis;
  // BackTab is the one row that ignores modifiers, so it matches whether or not the event also
  // reports Shift. Ctrl+Enter is here while plain Enter and Shift+Enter are in normal_key_map, so
  // only the exact modifiers tell the three apart.
  static const std::vector<ChipStep> steps = {
      {key(Key::Tab), mod::NONE, false, Axis::Sequence, 1},
      {key(Key::BackTab), mod::NONE, true, Axis::Sequence, -1},
      {key(Key::Left), mod::NONE, false, Axis::Horizontal, -1},
      {key(Key::Backspace), mod::NONE, false, Axis::Horizontal, -1},
      {ch(U'h'), mod::NONE, false, Axis::Horizontal, -1},
      {ch(U'h'), mod::CONTROL, false, Axis::Horizontal, -1},
      {key(Key::Right), mod::NONE, false, Axis::Horizontal, 1},
      {ch(U'l'), mod::NONE, false, Axis::Horizontal, 1},
      {key(Key::Up), mod::NONE, false, Axis::Vertical, -1},
      {ch(U'k'), mod::NONE, false, Axis::Vertical, -1},
      {ch(U'k'), mod::CONTROL, false, Axis::Vertical, -1},
      {key(Key::Down), mod::NONE, false, Axis::Vertical, 1},
      {ch(U'j'), mod::NONE, false, Axis::Vertical, 1},
      {ch(U'j'), mod::CONTROL, false, Axis::Vertical, 1},
      {key(Key::Enter), mod::CONTROL, false, Axis::Vertical, 1},
  };
  return steps;
}

// Ctrl+K gives (Vertical, -1), BackTab with Shift gives (Sequence, -1), and Shift+Left gives
// nothing, as its row asks for no modifiers.
std::optional<std::pair<ChipAxis, int>> navigation_step(const platform::tui::KeyEvent& event) {
  for (const ChipStep& s : chip_steps()) {
    if (s.code == event.code && (s.any_modifiers || s.modifiers == event.modifiers)) return std::pair{s.axis, s.step};
  }
  return std::nullopt;
}

namespace {

std::string key_text(KeyCode code, platform::tui::KeyModifiers modifiers) {
  return common::key_sequence::format_chord(common::key_sequence::KeyChord::key(code, modifiers));
}

// With no default case, a compiler that checks enum switches can point out a new EditOp without a
// label; the text after the switch covers a value outside the enum. The popup operations have
// labels although default_key_map binds none of them.
std::string edit_label(EditOp op) {
  switch (op) {
    case EditOp::DeleteBefore: return "Delete before the cursor";
    case EditOp::Submit: return "Send";
    case EditOp::NewLine: return "New line";
    case EditOp::CursorLeft: return "Cursor left";
    case EditOp::CursorRight: return "Cursor right";
    case EditOp::CursorUp: return "Cursor up";
    case EditOp::CursorDown: return "Cursor down";
    case EditOp::CursorHome: return "Start of input";
    case EditOp::CursorEnd: return "End of input";
    case EditOp::DeleteAt: return "Delete at the cursor";
    case EditOp::DeleteWordBefore: return "Delete word before";
    case EditOp::DeleteWordAfter: return "Delete word after";
    case EditOp::DeleteToEnd: return "Delete to the end";
    case EditOp::WordLeft: return "Word left";
    case EditOp::WordRight: return "Word right";
    case EditOp::AcceptFile: return "Complete file name";
    case EditOp::PopupNext: return "Next file";
    case EditOp::PopupPrev: return "Previous file";
    case EditOp::PopupPageUp: return "Files page up";
    case EditOp::PopupPageDown: return "Files page down";
  }
  return "Edit";
}

// std::visit needs an overload for each alternative of InputAction, so adding an action without a
// label here stops the build.
struct ActionLabel {
  std::string operator()(const input_action::Edit& a) const {
    const auto* op = std::get_if<EditOp>(&a.op);
    return op ? edit_label(*op) : "Type";
  }
  std::string operator()(const input_action::Fetch&) const { return "Fetch data"; }
  std::string operator()(const input_action::SubmitText& a) const { return "Send " + a.text; }
  std::string operator()(const input_action::ToggleContext&) const { return "Toggle context panel"; }
  std::string operator()(const input_action::ToggleLogs&) const { return "Toggle logs"; }
  std::string operator()(const input_action::ScrollLineUp&) const { return "Scroll up"; }
  std::string operator()(const input_action::ScrollLineDown&) const { return "Scroll down"; }
  std::string operator()(const input_action::ScrollHalfPageUp&) const { return "Scroll half a page up"; }
  std::string operator()(const input_action::ScrollHalfPageDown&) const { return "Scroll half a page down"; }
  std::string operator()(const input_action::SyncNow&) const { return "Sync now"; }
  std::string operator()(const input_action::ListConversations&) const { return "Conversations"; }
  std::string operator()(const input_action::Detach&) const { return "Detach"; }
};

std::string normal_label(NormalOp op) {
  switch (op) {
    case NormalOp::Insert: return "Insert mode";
    case NormalOp::Append: return "Insert after the cursor";
    case NormalOp::AppendAtEnd: return "Insert at the end";
    case NormalOp::InsertAtStart: return "Insert at the start";
    case NormalOp::ToggleChip: return "Show or hide the tool call";
    case NormalOp::OpenToolCall: return "Open the tool call";
    case NormalOp::StopWaiting: return "Stop waiting for the reply";
    case NormalOp::Mounts: return "Session mounts";
    case NormalOp::HalfPageUp: return "Scroll half a page up";
    case NormalOp::HalfPageDown: return "Scroll half a page down";
  }
  return "";
}

std::string chip_label(const ChipStep& s) {
  switch (s.axis) {
    case ChipAxis::Sequence: return s.step > 0 ? "Next tool call" : "Previous tool call";
    case ChipAxis::Horizontal: return s.step > 0 ? "Tool call right" : "Tool call left";
    case ChipAxis::Vertical: return s.step > 0 ? "Tool call below" : "Tool call above";
  }
  return "";
}

}  // namespace

// Adds one entry per chord, not per operation, so "New line" is listed four times in the INSERT
// group.
std::vector<view_contract::HelpGroup> key_help() {
  view_contract::HelpGroup both{"Assistant", {}};
  view_contract::HelpGroup normal{"Assistant NORMAL mode", {}};
  view_contract::HelpGroup insert{"Assistant INSERT mode", {}};
  for (const KeyBinding& b : default_key_map()) {
    // The action's type alone picks the group: an Edit row is listed under INSERT mode, any other
    // row, such as Ctrl+L, under both modes.
    const bool editing = std::holds_alternative<input_action::Edit>(b.action);
    (editing ? insert : both).entries.push_back({key_text(b.code, b.modifiers), std::visit(ActionLabel{}, b.action)});
  }
  for (const NormalBinding& b : normal_key_map()) {
    normal.entries.push_back({key_text(b.code, b.modifiers), normal_label(b.op)});
  }
  for (const ChipStep& s : chip_steps()) {
    // A row that ignores modifiers is shown as the bare key, since no single set of modifiers
    // describes it.
    normal.entries.push_back({key_text(s.code, s.any_modifiers ? mod::NONE : s.modifiers), chip_label(s)});
  }
  // Esc leaves INSERT mode before any row of the key map is read.
  insert.entries.insert(insert.entries.begin(), {key_text(key(Key::Esc), mod::NONE), "NORMAL mode"});
  return {std::move(both), std::move(normal), std::move(insert)};
}

}  // namespace kavro::apps::assistant
