#include "apps/spaces/dialog_frame.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "apps/view_contract/palette.hpp"

#include "platform/text/width.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/paragraph.hpp"

namespace kavro::apps::spaces::dialog_frame {

namespace tui = platform::tui;

Rect centred(Rect area, std::uint16_t w, std::uint16_t h) {
  return Rect{static_cast<std::uint16_t>(area.x + sub0(area.width, w) / 2),
              static_cast<std::uint16_t>(area.y + sub0(area.height, h) / 2), w, h};
}

Rect open_frame(tui::Buffer& buf, Rect box, Color colour, Color bg, std::string title) {
  tui::render(tui::Clear{}, box, buf);
  tui::Block block = tui::Block::bordered();
  block.border_style = fg(colour).with_bg(bg);
  block.style = Style{}.with_bg(bg);
  block.title(tui::Line(tui::Span(std::move(title), bold(colour))));
  tui::render(block, box, buf);
  return tui::inner(block, box);
}

Rect padded(Rect inner) {
  return Rect{static_cast<std::uint16_t>(inner.x + std::min<std::uint16_t>(2, inner.width)),
              static_cast<std::uint16_t>(inner.y + std::min<std::uint16_t>(1, inner.height)),
              static_cast<std::uint16_t>(sub0(inner.width, 4)), static_cast<std::uint16_t>(sub0(inner.height, 2))};
}

std::vector<tui::Span> with_cursor(const FormField& field, Style text, Style cursor) {
  std::vector<tui::Span> spans;
  const std::size_t at = std::min(field.cursor, field.text.size());
  spans.emplace_back(field.text.substr(0, at), text);
  std::size_t next = at;
  if (next < field.text.size()) {
    ++next;
    while (next < field.text.size() && (static_cast<unsigned char>(field.text[next]) & 0xC0) == 0x80) ++next;
  }
  spans.emplace_back(next > at ? field.text.substr(at, next - at) : std::string(" "), cursor);
  spans.emplace_back(field.text.substr(next), text);
  return spans;
}

void wrapped(tui::Buffer& buf, Rect area, std::vector<tui::Span> spans, bool trim) {
  tui::Paragraph p;
  p.text = tui::Text(tui::Line(std::move(spans)));
  p.wrap = tui::Wrap{.trim = trim};
  tui::render(p, area, buf);
}

void centred_line(tui::Buffer& buf, Rect row, const tui::Line& line) {
  if (row.height == 0) return;
  const auto x = static_cast<std::uint16_t>(row.x + sub0(row.width, line_width(line)) / 2);
  tui::set_line(buf, x, row.y, line, static_cast<std::uint16_t>(row.x + row.width - x));
}

tui::Line form_buttons(std::string_view primary, bool primary_focused, Color primary_colour, bool cancel_focused,
                       Color bg) {
  const Style on_bg = Style{}.with_bg(bg);
  auto button = [&](bool focused, Color colour) {
    const Style style = focused ? Style{}.with_fg(Color::named(tui::ColorKind::Black)).with_bg(colour) : on_bg.with_fg(colour);
    return style.with(tui::Modifier::BOLD);
  };
  tui::Line line;
  line.spans.emplace_back(fmt::format("[ {} ]", primary), button(primary_focused, primary_colour));
  line.spans.emplace_back("        ", on_bg);
  line.spans.emplace_back("[ CANCEL ]", button(cancel_focused, view_contract::palette::kMuted));
  return line;
}

}  // namespace kavro::apps::spaces::dialog_frame
