/*
 * Draws the history modal as two panes, a selectable revision list on the left and the loaded
 * content on the right. Each draw measures the preview pane, clamps the scroll offset to what fits
 * and writes the offset, its limit, the visible row count and the scrollbar state back into the
 * modal. Those stored figures therefore describe the last draw, not content that arrived since.
 */
#include "apps/explorer/ui/components/history_modal.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "platform/tui/block.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/layout.hpp"
#include "platform/tui/style.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::explorer::ui::components {

namespace {

namespace tui = platform::tui;


tui::Block titled_box(std::string title, bool focused) {
  tui::Block box = tui::Block::bordered();
  box.title(tui::Line(std::move(title)));
  box.border_style = tui::Style::of_fg(focused ? tui::Color::Green : tui::Color::White);
  return box;
}

}  // namespace

platform::tui::Line revision_line(std::size_t number, const worker::tree::HistoryRevision& revision) {
  const std::string_view stamp = revision.timestamp;
  const std::size_t t = stamp.find('T');
  // Without a 'T' the whole stamp becomes the date and the time stays empty.
  const std::string_view date = stamp.substr(0, t);
  std::string_view time;
  if (t != std::string_view::npos) {
    time = stamp.substr(t + 1);
    // Keeps what lies before a second 'T' or a fraction: "DAYT10:20:30.5Z" gives "DAY" and
    // "10:20:30". With no '.', a trailing 'Z' stays.
    time = time.substr(0, time.find('T'));
    time = time.substr(0, time.find('.'));
  }
  return tui::Line(std::vector<tui::Span>{
      tui::Span(fmt::format("{:>3}. ", number)),
      tui::Span(std::string(date), tui::Style::of_fg(tui::Color::Cyan)),
      tui::Span(" "),
      tui::Span(std::string(time), tui::Style::of_fg(tui::Color::Yellow)),
      tui::Span(fmt::format(" ({} bytes)", revision.content_length)),
  });
}

void HistoryModal::render(const worker::HistoryState& history, platform::tui::Frame& frame,
                          platform::tui::Rect area) {
  tui::Buffer& buf = frame.buffer();
  tui::render(tui::Clear{}, area, buf);
  const auto halves =
      tui::split(tui::Layout::horizontal({tui::Constraint::percentage(40), tui::Constraint::percentage(60)}), area);

  tui::List revisions;
  // Both panes test the same flag, so exactly one has the green border.
  revisions.block = titled_box(fmt::format(" History: {} ", history.file_name), !preview_focused);
  revisions.highlight_style = tui::Style{}.bold().with_bg(tui::Color::DarkGray);
  revisions.highlight_symbol = "» ";
  revisions.item_count = history.revisions.size();
  revisions.item_at = [&history](std::size_t i) { return tui::ListItem(revision_line(i + 1, history.revisions[i])); };
  tui::render(revisions, halves[0], buf, list);

  const tui::Block preview_box = titled_box(" Content Preview ", preview_focused);
  tui::render(preview_box, halves[1], buf);
  std::vector<std::string_view> lines;
  std::string_view rest = history.content;
  // The views point into history.content, so nothing is copied. "a\nb\n" yields three lines, the
  // last one empty, and empty content yields one empty line.
  while (true) {
    const std::size_t end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // Two rows go to the border; the test keeps the unsigned subtraction from wrapping at heights 0
  // and 1.
  const std::size_t visible = halves[1].height >= 2 ? halves[1].height - 2u : 0;
  preview_rows = visible;
  // With 30 lines and 10 visible rows the limit is 20, which puts the last line on the bottom row.
  preview_largest_offset = lines.size() > visible ? lines.size() - visible : 0;
  // Must come before the scrollbar state and the drawing loop: an offset kept from longer content
  // or a smaller pane could point past the new limit.
  preview_offset = std::min(preview_offset, preview_largest_offset);
  // The length counts scroll positions rather than lines: a limit of 20 gives 21 positions.
  preview_scrollbar = tui::ScrollbarState{preview_largest_offset + 1, preview_offset, visible};

  const tui::Rect inside = tui::inner(preview_box, halves[1]);
  for (std::size_t row = 0; row < inside.height && preview_offset + row < lines.size(); ++row) {
    buf.set_stringn(inside.x, static_cast<std::uint16_t>(inside.y + row), lines[preview_offset + row], inside.width,
                    tui::Style{});
  }
  // The track skips the top and bottom border rows, so a pane of height 2 or less has no room for
  // it.
  if (halves[1].height > 2) {
    tui::Scrollbar bar;
    bar.thumb_style = tui::Style::of_fg(view_contract::palette::kBorder);
    const tui::Rect track{halves[1].x, static_cast<std::uint16_t>(halves[1].y + 1), halves[1].width,
                          static_cast<std::uint16_t>(halves[1].height - 2)};
    tui::render(bar, track, buf, preview_scrollbar);
  }
}

}  // namespace kavro::apps::explorer::ui::components
