/*
 * Edits a text through key bindings and pastes, and draws it in a bordered box with the terminal
 * cursor. `cursor` is a byte offset into UTF-8 `text` and must stay within it and on a character
 * boundary, so moves and deletions take their distances from prev_boundary(), next_width() and the
 * word helpers. handle_event() reports what happened as an outcome, which lets the owner act on
 * selecting, aborting or keys passed on.
 */
#include "apps/view_contract/widgets/text_field.hpp"

#include <algorithm>
#include <string_view>
#include <variant>

#include "apps/explorer/domain/match_binding.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/width.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/style.hpp"
#include "apps/view_contract/palette.hpp"

namespace kavro::apps::view_contract::widgets {

namespace {

namespace tui = platform::tui;
namespace text = platform::text;
using explorer::domain::bindings::BindingContext;
using explorer::domain::bindings::ExplorerAction;
using explorer::domain::bindings::InputAction;
using explorer::domain::bindings::InputOp;
using explorer::domain::bindings::NavigateAction;


// Bytes after the first of a UTF-8 sequence have the top bits 10: 0xA9 & 0xC0 is 0x80.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool is_word_char(char32_t ch) { return text::is_alphabetic(ch) || text::is_numeric(ch); }

// The control ranges include newline and tab, so a pasted block of several lines ends up joined
// into one.
bool is_dropped_control(char32_t ch) { return ch <= 0x1F || (ch >= 0x7F && ch <= 0x9F); }

// Reads the length off the lead byte: 0xC3 gives 2. A stray continuation byte counts as 1, so a
// step forward is never zero.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::string without_controls(std::string_view pasted) {
  std::string kept;
  for (std::size_t pos = 0; pos < pasted.size();) {
    const text::Decoded d = text::decode_maximal_at(pasted, pos);
    pos += d.len;
    if (!is_dropped_control(d.ch)) text::append_utf8(kept, d.ch);
  }
  return kept;
}

}  // namespace

std::optional<std::size_t> TextInput::prev_boundary() const {
  if (cursor == 0) return std::nullopt;
  // A UTF-8 character has at most four bytes, so the search back needs to go no further. In "aé"
  // with the cursor at 3, byte 2 is a continuation and byte 1 the lead, which gives 1.
  const std::size_t floor = cursor >= 4 ? cursor - 4 : 0;
  for (std::size_t i = cursor; i-- > floor;) {
    if (!is_continuation(static_cast<unsigned char>(text[i]))) return i;
  }
  // Not UTF-8 (a text set by the owner): step one byte, so the cursor still moves.
  return cursor - 1;
}

std::optional<std::size_t> TextInput::next_width() const {
  if (cursor >= text.size()) return std::nullopt;
  const std::size_t len = sequence_length(static_cast<unsigned char>(text[cursor]));
  // Capped at the bytes left, so a sequence cut off at the end of the text can't lead past it.
  return std::min(len, text.size() - cursor);
}

// Skips separators to the left, then the word before them: in "foo, bar" the cursor goes from 5 to
// 0. The steps are made on a copy, so the field itself doesn't move.
std::size_t TextInput::word_left() const {
  TextInput probe = *this;
  auto char_before = [&probe]() {
    // The dereference relies on both loops running only while the probe's cursor is above zero.
    const std::size_t start = *probe.prev_boundary();
    return std::pair{start, text::decode_maximal_at(probe.text, start).ch};
  };
  while (probe.cursor > 0) {
    auto [start, ch] = char_before();
    if (is_word_char(ch)) break;
    probe.cursor = start;
  }
  while (probe.cursor > 0) {
    auto [start, ch] = char_before();
    if (!is_word_char(ch)) break;
    probe.cursor = start;
  }
  return probe.cursor;
}

// The reverse order of word_left(): first the rest of the word, then the separators, so it stops
// at the start of the next word. In "foo, bar" it goes from 0 past 3 to 5.
std::size_t TextInput::word_right() const {
  std::size_t pos = cursor;
  while (pos < text.size()) {
    const text::Decoded d = text::decode_maximal_at(text, pos);
    if (!is_word_char(d.ch)) break;
    pos += d.len;
  }
  while (pos < text.size()) {
    const text::Decoded d = text::decode_maximal_at(text, pos);
    if (is_word_char(d.ch)) break;
    pos += d.len;
  }
  return pos;
}

InputOutcome TextInput::handle_event(std::span<const explorer::domain::bindings::ExplorerBinding> bindings,
                                     const platform::tui::Event& event) {
  // Pastes are handled ahead of the bindings, and one that holds nothing but control characters
  // counts as no change.
  if (const auto* paste = std::get_if<tui::Paste>(&event)) {
    const std::string kept = without_controls(paste->text);
    if (kept.empty()) return InputOutcome::None;
    text.insert(cursor, kept);
    cursor += kept.size();
    return InputOutcome::Changed;
  }

  std::optional<ExplorerAction> action;
  // The first binding that matches wins, so their order decides between two on the same key.
  for (const auto& binding : bindings) {
    action = explorer::domain::bindings::match_binding(binding, event, BindingContext::Input);
    if (action) break;
  }
  if (!action) return InputOutcome::None;

  if (const auto* nav = std::get_if<NavigateAction>(&*action)) {
    // A single-line field has no use for up and down, so the owner gets them; other navigation is
    // swallowed.
    return *nav == NavigateAction::Up || *nav == NavigateAction::Down ? InputOutcome::PassOn : InputOutcome::None;
  }
  const auto* input = std::get_if<InputAction>(&*action);
  if (input == nullptr) return InputOutcome::None;

  const bool at_start = cursor == 0;
  const bool at_end = cursor >= text.size();
  auto delete_before = [this]() {
    if (cursor == 0) return InputOutcome::None;
    const std::size_t start = *prev_boundary();
    text.erase(start, cursor - start);
    cursor = start;
    return InputOutcome::Changed;
  };
  // A bare cursor move also reports Changed, so that outcome doesn't prove the text is different.
  auto move_to = [this](std::size_t pos) {
    cursor = pos;
    return InputOutcome::Changed;
  };

  switch (input->op) {
    // Inserts at the cursor despite the name, and advances by the encoded length, which may be
    // several bytes.
    case InputOp::Append: {
      std::string encoded;
      text::append_utf8(encoded, input->ch);
      text.insert(cursor, encoded);
      cursor += encoded.size();
      return InputOutcome::Changed;
    }
    case InputOp::Backspace:
    case InputOp::DeleteChar:
      return delete_before();
    case InputOp::Select:
      return InputOutcome::Select;
    case InputOp::Abort:
      return InputOutcome::Abort;
    case InputOp::CursorLeft:
      // At either end a plain left or right is passed on to the owner, while word and line moves
      // there simply do nothing.
      return at_start ? InputOutcome::PassOn : move_to(*prev_boundary());
    case InputOp::CursorRight:
      return at_end ? InputOutcome::PassOn : move_to(cursor + *next_width());
    case InputOp::CursorWordLeft:
      return at_start ? InputOutcome::None : move_to(word_left());
    case InputOp::CursorWordRight:
      return at_end ? InputOutcome::None : move_to(word_right());
    case InputOp::CursorStart:
      return at_start ? InputOutcome::None : move_to(0);
    case InputOp::CursorEnd:
      return at_end ? InputOutcome::None : move_to(text.size());
    case InputOp::DeleteWordBackward: {
      if (at_start) return InputOutcome::None;
      // The start is found before erasing, since word_left() reads both the text and the cursor.
      const std::size_t start = word_left();
      text.erase(start, cursor - start);
      cursor = start;
      return InputOutcome::Changed;
    }
    case InputOp::DeleteCharForward:
      if (at_end) return InputOutcome::None;
      text.erase(cursor, *next_width());
      return InputOutcome::Changed;
    case InputOp::KillLine:
      // Cuts from the cursor to the end of the text. It relies on the cursor not being past the
      // end, where resize would lengthen the text.
      text.resize(cursor);
      return InputOutcome::Changed;
  }
  return InputOutcome::None;
}

void TextInput::render(platform::tui::Frame& frame, platform::tui::Rect area) const {
  // Three rows at most, enough for two borders and a line of text, however tall the area is.
  const tui::Rect box{area.x, area.y, area.width, std::min<std::uint16_t>(area.height, 3)};
  if (box.width == 0 || box.height == 0) return;

  std::string shown;
  if (masked) {
    // One star per character, not per byte, so "é" shows as one.
    shown.assign(text::char_count(text), '*');
  } else {
    shown = text;
  }

  tui::Block block = tui::Block::bordered();
  block.border_style = tui::Style::of_fg(focused ? view_contract::palette::kBorder : tui::Color::DarkGray);
  block.title(tui::Line(label));
  tui::render(block, box, frame.buffer());

  const tui::Rect inside = tui::inner(block, box);
  std::string_view rest = shown;
  for (std::uint16_t row = 0; row < inside.height; ++row) {
    const std::size_t end = rest.find('\n');
    frame.buffer().set_stringn(inside.x, static_cast<std::uint16_t>(inside.y + row), rest.substr(0, end),
                               inside.width, tui::Style{});
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }

  if (focused) {
    const std::string_view before = std::string_view(text).substr(0, cursor);
    // The offset is in screen cells, not bytes. Two wide characters before the cursor take 4 cells
    // in plain text but 2 when masked, as each star is one cell wide.
    const std::size_t offset = masked ? text::char_count(before) : text::cells(before);
    frame.set_cursor_position(
        {static_cast<std::uint16_t>(box.x + 1 + offset), static_cast<std::uint16_t>(box.y + 1)});
  }
}

}  // namespace kavro::apps::view_contract::widgets
