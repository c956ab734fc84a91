#include "shell/draw/status_bar.hpp"

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "platform/text.hpp"
#include "platform/tui/layout.hpp"
#include "platform/tui/paragraph.hpp"
#include "common/ui/text.hpp"
#include "shell/draw/palette.hpp"

namespace kavro::shell::draw {

namespace tui = platform::tui;

namespace {

void bar_paragraph(tui::Frame& frame, tui::Rect area, tui::Line line, tui::Alignment alignment) {
  tui::Paragraph p;
  p.text = tui::Text(std::move(line));
  p.style = tui::Style::of_bg(kBarBackground);
  p.alignment = alignment;
  frame.render_widget(p, area);
}

}  // namespace

// The window list and the view's status share the row between the clock and the frame
// rate. Neither is ever cut in the middle of a word where the other begins (a cut
// "3:users" against "5 computers" read as "35 computers"): whole items go first (the
// view's last status items, then the windows farthest from the focused one, with "…"
// where they were), at least one blank stays between the two, and only an item that
// cannot fit alone is shortened, ending in "…".
void render_status_bar(tui::Frame& frame, tui::Rect area, const Shell& shell, std::span<const WindowEntry> windows,
                       const std::optional<std::string>& status_text) {
  const std::size_t width = area.width;
  const std::string clock = fmt::format(" [{}]", shell.short_clock);
  const std::size_t clock_width = std::min(width, platform::text::cells(clock));

  // The windows, each with the blank before it.
  std::vector<std::string> entries;
  std::size_t focused_at = windows.size();
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const bool focused = windows[i].first == shell.focused;
    if (focused) focused_at = i;
    entries.push_back(fmt::format("{}{}:{}{}", focused ? "[" : "", i + 1, platform::text::terminal_safe(windows[i].second),
                                  focused ? "]" : ""));
  }
  auto entry_cells = [&](std::size_t i) { return 1 + platform::text::cells(entries[i]); };
  std::size_t all_entries = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) all_entries += entry_cells(i);
  const std::size_t anchor = focused_at < entries.size() ? focused_at : 0;
  const std::size_t least_entries =
      entries.empty() ? 0 : std::min(all_entries, std::max<std::size_t>(15, entry_cells(anchor) + 4));

  // The right-hand side: the view's status items, then the frame rate, last items dropped first.
  std::vector<std::string> items;
  if (status_text) {
    std::string_view rest = *status_text;
    for (;;) {
      const std::size_t bar = rest.find(" │ ");
      // Each item made safe on its own: a name that ends in a sequence's introducer
      // (U+009B) must not take the " │ " after it as that sequence's body.
      items.push_back(platform::text::terminal_safe(rest.substr(0, bar)));
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + std::string_view(" │ ").size());
    }
  }
  const std::string fps = fmt::format("FPS: {}", shell.frame_count);
  const std::size_t room = width > clock_width ? width - clock_width : 0;
  const std::size_t right_room = room > least_entries + 1 ? room - least_entries - 1 : 0;
  std::string right;
  for (std::size_t keep = items.size() + 1; keep > 0; --keep) {
    std::string text;
    for (std::size_t i = 0; i + 1 < keep; ++i) text += items[i] + " │ ";
    text += fps + " ";
    if (platform::text::cells(text) <= right_room || keep == 1) {
      right = std::move(text);
      break;
    }
  }
  if (platform::text::cells(right) > right_room) right = right_room < 2 ? std::string() : common::ui::cut_to_cells(right, right_room - 1) + " ";
  const std::size_t right_width = platform::text::cells(right);

  // The windows around the focused one that fit, whole, with "…" for those left out.
  const std::size_t entries_room = room > right_width + 1 ? room - right_width - 1 : 0;
  std::size_t first = anchor;
  std::size_t last = anchor;  // exclusive
  std::size_t used = 0;
  auto fits = [&](std::size_t from, std::size_t to, std::size_t cells) {
    const std::size_t marks = (from > 0 ? 2 : 0) + (to < entries.size() ? 2 : 0);
    return cells + marks <= entries_room;
  };
  if (!entries.empty() && fits(anchor, anchor + 1, entry_cells(anchor))) {
    used = entry_cells(anchor);
    last = anchor + 1;
    for (bool grew = true; grew;) {
      grew = false;
      if (last < entries.size() && fits(first, last + 1, used + entry_cells(last))) {
        used += entry_cells(last++);
        grew = true;
      }
      if (first > 0 && fits(first - 1, last, used + entry_cells(first - 1))) {
        used += entry_cells(--first);
        grew = true;
      }
    }
  }

  const tui::Style text = tui::Style::of_fg(kBarText);
  tui::Line line;
  line.spans.emplace_back(clock, text);
  if (first < last) {
    if (first > 0) line.spans.emplace_back(" …", text);
    for (std::size_t i = first; i < last; ++i) {
      const bool focused = i == focused_at;
      line.spans.emplace_back(" ", text);
      line.spans.emplace_back(entries[i], focused ? tui::Style{}.with_fg(kBarBackground).with_bg(kFocusedEntry)
                                                  : tui::Style{}.with_fg(kBarText).with_bg(kBarBackground));
    }
    if (last < entries.size()) line.spans.emplace_back(" …", text);
  }
  std::size_t drawn = 0;
  for (const tui::Span& span : line.spans) drawn += platform::text::cells(span.content);
  if (drawn + right_width < width) line.spans.emplace_back(std::string(width - drawn - right_width, ' '), text);
  line.spans.emplace_back(right, text);
  bar_paragraph(frame, area, std::move(line), tui::Alignment::Left);
}

}  // namespace kavro::shell::draw
