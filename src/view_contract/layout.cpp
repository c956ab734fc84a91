/*
 * Cuts a view's area into stacked panes and builds the notices and badge drawn in them. The splits
 * only compute rectangles. A loading notice is a centred notice with a spinner frame before its
 * text, and the frame comes from the system clock. No state is kept between calls, so the spinner
 * turns only as often as the view is drawn again.
 */
#include "view_contract/layout.hpp"

#include "platform/text/width.hpp"

#include <chrono>

#include <fmt/format.h>

#include "platform/tui/layout.hpp"
#include "platform/tui/paragraph.hpp"
#include "common/ui/text.hpp"
#include "view_contract/palette.hpp"

namespace kavro::view_contract {

namespace tui = platform::tui;

HeaderBodyFooter split_header_body_footer(tui::Rect area, std::uint16_t header_rows, std::uint16_t footer_rows) {
  auto parts = tui::split(tui::Layout::vertical({tui::Constraint::length(header_rows), tui::Constraint::min(1),
                                                 tui::Constraint::length(footer_rows)}),
                          area);
  // Filled by position: the order of the constraints above and of HeaderBodyFooter's fields must
  // stay the same.
  return {parts[0], parts[1], parts[2]};
}

ListPanes split_list_panes(tui::Rect area, std::uint16_t header_rows, std::uint16_t sub_header_rows,
                           std::uint16_t footer_rows) {
  auto parts = tui::split(tui::Layout::vertical({tui::Constraint::length(header_rows), tui::Constraint::length(1),
                                                 tui::Constraint::length(sub_header_rows), tui::Constraint::min(1),
                                                 tui::Constraint::length(footer_rows)}),
                          area);
  return {parts[0], parts[1], parts[2], parts[3], parts[4]};
}

// The time alone picks the frame, and the six frames repeat every 510 ms: at 1000 ms, 1000 / 85 is
// 11 and 11 % 6 is 5, the last frame.
std::string_view spinner_frame(std::uint64_t unix_millis) { return kSpinnerFrames[(unix_millis / 85) % kSpinnerFrames.size()]; }

std::string spinner_text(std::string_view message) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned value; it
  // counts as 0 instead.
  const std::uint64_t millis = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
  return fmt::format("{} {}", spinner_frame(millis), message);
}

void render_centered_message(tui::Buffer& buf, tui::Rect area, std::string_view text, tui::Style style,
                             const std::optional<SecondLine>& second) {
  if (area.width == 0 || area.height == 0) return;
  tui::Text lines;
  lines.lines.push_back(tui::Line(tui::Span(std::string(text), style)));
  if (second) lines.lines.push_back(tui::Line(tui::Span(common::ui::collapse_whitespace(second->text), second->style)));
  const std::uint16_t n = static_cast<std::uint16_t>(lines.lines.size());
  const std::uint16_t rows = std::min(area.height, n);
  // Two lines in 10 rows start (10 - 2) / 2 = 4 rows down; an odd spare row is left below. `rows`
  // is at most the height, so the difference is never negative.
  const std::uint16_t top = tui::saturating_add(area.y, static_cast<std::uint16_t>((area.height - rows) / 2));
  tui::Paragraph paragraph;
  paragraph.text = std::move(lines);
  paragraph.alignment = tui::Alignment::Center;
  tui::render(paragraph, tui::Rect{area.x, top, area.width, rows}, buf);
}

void render_loading(tui::Buffer& buf, tui::Rect area, std::string_view message, tui::Style style,
                    const std::optional<SecondLine>& second) {
  render_centered_message(buf, area, spinner_text(message), style, second);
}

std::optional<tui::Line> selection_badge(std::size_t selected, std::string_view hint) {
  if (selected == 0) return std::nullopt;
  tui::Line line;
  line.spans.emplace_back(fmt::format(" {} SELECTED ", selected),
                          tui::Style{}.with_fg(view_contract::palette::kSky).with_bg(view_contract::palette::kMarkedBg));
  // A span of its own, so the marked background ends with the count.
  line.spans.emplace_back(fmt::format("  {}", hint), tui::Style::of_fg(view_contract::palette::kMuted));
  return line;
}

}  // namespace kavro::view_contract
