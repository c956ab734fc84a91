#include "shell/draw/status_bar.hpp"

#include <fmt/format.h>

#include "platform/text.hpp"
#include "platform/tui/layout.hpp"
#include "platform/tui/paragraph.hpp"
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

void render_status_bar(tui::Frame& frame, tui::Rect area, const Shell& shell, std::span<const WindowEntry> windows,
                       const std::optional<std::string>& status_text) {
  const std::string right =
      status_text ? fmt::format("{} │ FPS: {}", *status_text, shell.frame_count) : fmt::format("FPS: {}", shell.frame_count);
  const auto clock_width = static_cast<std::uint16_t>(std::min<std::size_t>(shell.short_clock.size() + 3, 0xFFFF));
  const auto right_width =
      static_cast<std::uint16_t>(std::min<std::size_t>(platform::text::char_count(right) + 1, 0xFFFF));
  const auto columns = tui::split(tui::Layout::horizontal({tui::Constraint::length(clock_width),
                                                           tui::Constraint::min(15),
                                                           tui::Constraint::length(right_width)}),
                                  area);

  const tui::Style text = tui::Style::of_fg(kBarText);
  bar_paragraph(frame, columns[0], tui::Line(tui::Span(fmt::format(" [{}]", shell.short_clock), text)),
                tui::Alignment::Left);

  tui::Line entries;
  entries.spans.emplace_back(" ", text);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const bool focused = windows[i].first == shell.focused;
    if (i > 0) entries.spans.emplace_back(" ", text);
    entries.spans.emplace_back(
        fmt::format("{}{}:{}{}", focused ? "[" : "", i + 1, windows[i].second, focused ? "]" : ""),
        focused ? tui::Style{}.with_fg(kBarBackground).with_bg(kFocusedEntry)
                : tui::Style{}.with_fg(kBarText).with_bg(kBarBackground));
  }
  bar_paragraph(frame, columns[1], std::move(entries), tui::Alignment::Left);

  bar_paragraph(frame, columns[2], tui::Line(tui::Span(fmt::format("{} ", right), text)), tui::Alignment::Right);
}

}  // namespace kavro::shell::draw
