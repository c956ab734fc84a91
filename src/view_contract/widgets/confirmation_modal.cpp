/*
 * Builds, measures and draws a two-button question dialog. `open` sets the starting texts and
 * flags, the select methods move the highlight, and `render` draws from that state without
 * changing it. Sizing and drawing build the message through one helper, so `confirmation_size`
 * counts rows wrapped as the drawn ones are. The seven it adds matches the fixed rows laid out in
 * `render`, so the two must change together.
 */
#include "view_contract/widgets/confirmation_modal.hpp"

#include <algorithm>
#include <vector>

#include "platform/text/width.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/layout.hpp"
#include "platform/tui/paragraph.hpp"
#include "platform/tui/style.hpp"

namespace kavro::view_contract::widgets {

namespace {

namespace tui = platform::tui;

constexpr std::string_view kHint = "←/→/Tab: Switch • Enter: Select • Esc: Cancel";

// Writes both flags, so an index of 0 or 1 leaves exactly one button selected.
void set_selected(std::array<ConfirmButton, 2>& buttons, std::size_t index) {
  for (std::size_t i = 0; i < buttons.size(); ++i) buttons[i].selected = i == index;
}

// The message as the dialog shows it: centred, wrapped by words.
tui::Paragraph message_paragraph(std::string_view message) {
  tui::Paragraph text;
  text.text = tui::Text(std::string(message));
  text.wrap = tui::Wrap{true};
  text.alignment = tui::Alignment::Center;
  return text;
}

}  // namespace

ConfirmDialog ConfirmDialog::open(std::string message) {
  ConfirmDialog dialog;
  dialog.message = std::move(message);
  // The values go label, selected, dimmed. Positions matter: the select methods and
  // `confirm_selected` address the buttons by index.
  dialog.buttons = {ConfirmButton{"Cancel", false, true}, ConfirmButton{"Confirm", true, false}};
  return dialog;
}

void ConfirmDialog::select_cancel() { set_selected(buttons, 0); }
void ConfirmDialog::select_confirm() { set_selected(buttons, 1); }
void ConfirmDialog::swap_selection() {
  if (confirm_selected()) {
    select_cancel();
  } else {
    select_confirm();
  }
}

void ConfirmDialog::discard() {
  message = std::string{};
  for (ConfirmButton& button : buttons) button.label = std::string{};
}

tui::Size confirmation_size(std::uint16_t available_width, std::string_view message) {
  // Testing for 10 first keeps the subtraction from wrapping in 16 bits. 45 gives 35, 64 gives 50,
  // and 8 gives 30, which is more than is available.
  const std::uint16_t width = std::clamp<std::uint16_t>(available_width < 10 ? 0 : available_width - 10, 30, 50);
  const std::size_t rows = std::max<std::size_t>(tui::line_count(message_paragraph(message), width - 2u), 1);
  // Seven is the two border rows plus the five fixed rows in `render`, so two message rows give a
  // height of 9. The cap keeps the cast below from wrapping.
  const std::size_t height = std::min<std::size_t>(rows + 7, 0xFFFF);
  return tui::Size{width, static_cast<std::uint16_t>(height)};
}

bool confirmation_whole(std::uint16_t dialog_width, std::string_view message) {
  // Below 2 the unsigned subtraction would wrap to a huge inner width, and every word would seem
  // to fit.
  if (dialog_width < 2) return false;
  const std::size_t inner = dialog_width - 2u;
  if (platform::text::cells(kHint) > inner) return false;
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t end = message.find_first_of(" \t\n", start);
    if (end == std::string_view::npos) end = message.size();
    if (platform::text::cells(message.substr(start, end - start)) > inner) return false;
    // Steps over the separator. Two in a row give an empty word, which passes.
    start = end + 1;
  }
  return true;
}

void ConfirmDialog::render(platform::tui::Frame& frame, platform::tui::Rect area) const {
  tui::Buffer& buf = frame.buffer();
  tui::render(tui::Clear{}, area, buf);
  tui::Block box = tui::Block::bordered();
  box.title(tui::Line(" Confirmation Required "));
  tui::render(box, area, buf);

  // Row 1 holds the message and takes the spare height, row 3 the buttons, row 5 the hint; the
  // rest stay blank.
  const auto rows = tui::split(tui::Layout::vertical({tui::Constraint::length(1), tui::Constraint::min(1),
                                                      tui::Constraint::length(1), tui::Constraint::length(1),
                                                      tui::Constraint::length(1), tui::Constraint::length(1)}),
                               tui::inner(box, area));

  tui::render(message_paragraph(message), rows[1], buf);

  // Cell 1 is the gap, so the buttons go to cells 0 and 2.
  const auto cells = tui::split(tui::Layout::horizontal({tui::Constraint::length(10), tui::Constraint::length(2),
                                                         tui::Constraint::length(10)})
                                    .with_flex(tui::Flex::Center),
                                rows[3]);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    tui::Style style;
    if (buttons[i].dimmed) style = style.with_fg(tui::Color::DarkGray);
    if (buttons[i].selected) style = style.with(tui::Modifier::REVERSED);
    tui::Paragraph label;
    label.text = tui::Text(tui::Line(buttons[i].label));
    label.alignment = tui::Alignment::Center;
    label.style = style;
    tui::render(label, cells[i == 0 ? 0 : 2], buf);
  }

  tui::Paragraph hint;
  hint.text = tui::Text(tui::Line(std::string(kHint)));
  hint.alignment = tui::Alignment::Center;
  hint.style = tui::Style::of_fg(tui::Color::DarkGray);
  tui::render(hint, rows[5], buf);
}

}  // namespace kavro::view_contract::widgets
