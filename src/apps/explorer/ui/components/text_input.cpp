/*
 * Edits and draws the explorer's labelled field, with its keys read from the binding table. A
 * paste goes straight into the text; any other event is matched to an action in the input context,
 * which runs an editing method of the base field, and the result becomes the outcome the owner
 * acts on. Drawing reads the same text and cursor and leaves both as they are.
 */
#include "apps/explorer/ui/components/text_input.hpp"

#include <algorithm>
#include <string_view>
#include <variant>

#include "apps/explorer/worker/match_binding.hpp"
#include "platform/text/utf8.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/style.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::explorer::ui::components::input {

namespace {

namespace tui = platform::tui;
namespace text = platform::text;
using worker::bindings::BindingContext;
using worker::bindings::ExplorerAction;
using worker::bindings::InputAction;
using worker::bindings::InputOp;
using worker::bindings::NavigateAction;

// Turns an edit's success flag into an outcome, so an edit without effect gives None and the owner
// has nothing to redo.
InputOutcome changed_if(bool did) { return did ? InputOutcome::Changed : InputOutcome::None; }

}  // namespace

// The cursor is a byte offset, so the step back is the length of the character before it: with "é"
// (two bytes) and the cursor at 2, the result is 0.
std::optional<std::size_t> TextInput::prev_boundary() const {
  if (cursor == 0) return std::nullopt;
  return cursor - text::decode_before(text, cursor).len;
}

std::optional<std::size_t> TextInput::next_width() const {
  if (cursor >= text.size()) return std::nullopt;
  return text::decode_at(text, cursor).len;
}

InputOutcome TextInput::handle_event(std::span<const worker::bindings::ExplorerBinding> bindings,
                                     const platform::tui::Event& event) {
  // Taken before the bindings are tried, so pasted text is not read as keys.
  if (const auto* paste = std::get_if<tui::Paste>(&event)) return changed_if(insert(paste->text));

  std::optional<ExplorerAction> action;
  // The first binding that matches wins, so the order of the span decides between two bindings on
  // one key.
  for (const auto& binding : bindings) {
    action = worker::bindings::match_binding(binding, event, BindingContext::Input);
    if (action) break;
  }
  if (!action) return InputOutcome::None;

  if (const auto* nav = std::get_if<NavigateAction>(&*action)) {
    return *nav == NavigateAction::Up || *nav == NavigateAction::Down ? InputOutcome::PassOn : InputOutcome::None;
  }
  const auto* input = std::get_if<InputAction>(&*action);
  if (input == nullptr) return InputOutcome::None;

  switch (input->op) {
    // Append and KillLine report Changed without asking whether the text differs.
    case InputOp::Append: insert_char(input->ch); return InputOutcome::Changed;
    case InputOp::Backspace:
    case InputOp::DeleteChar: return changed_if(backspace());
    case InputOp::Select: return InputOutcome::Select;
    case InputOp::Abort: return InputOutcome::Abort;
    // A plain left or right at the end of the text is passed on, while a word move or a jump that
    // goes nowhere gives None.
    case InputOp::CursorLeft: return left() ? InputOutcome::Changed : InputOutcome::PassOn;
    case InputOp::CursorRight: return right() ? InputOutcome::Changed : InputOutcome::PassOn;
    case InputOp::CursorWordLeft: return changed_if(word_left());
    case InputOp::CursorWordRight: return changed_if(word_right());
    case InputOp::CursorStart: return changed_if(home());
    case InputOp::CursorEnd: return changed_if(end());
    case InputOp::DeleteWordBackward: return changed_if(delete_word_before());
    case InputOp::DeleteCharForward: return changed_if(delete_forward());
    case InputOp::KillLine: delete_to_end(); return InputOutcome::Changed;
  }
  return InputOutcome::None;
}

void TextInput::render(platform::tui::Frame& frame, platform::tui::Rect area) const {
  const tui::Rect box{area.x, area.y, area.width, std::min<std::uint16_t>(area.height, 3)};
  if (box.width == 0 || box.height == 0) return;

  tui::Block block = tui::Block::bordered();
  block.border_style = tui::Style::of_fg(focused ? view_contract::palette::kBorder : tui::Color::DarkGray);
  block.title(tui::Line(label));
  tui::render(block, box, frame.buffer());

  const tui::Rect inside = tui::inner(block, box);
  const std::string shown_text = shown();
  std::string_view rest = shown_text;
  // Text is cut at line feeds, one piece per row, and stops at the box's inner height.
  for (std::uint16_t row = 0; row < inside.height; ++row) {
    const std::size_t end = rest.find('\n');
    frame.buffer().set_stringn(inside.x, static_cast<std::uint16_t>(inside.y + row), rest.substr(0, end),
                               inside.width, tui::Style{});
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }

  // The 1 added to column and row steps over the border.
  if (focused) {
    frame.set_cursor_position(
        {static_cast<std::uint16_t>(box.x + 1 + cursor_cells()), static_cast<std::uint16_t>(box.y + 1)});
  }
}

}  // namespace kavro::apps::explorer::ui::components::input
