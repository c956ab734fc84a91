/*
 * Supplies the drawing pieces that dialogs are put together from, and a row count for wrapped
 * text. A dialog places its box, opens the frame, and then draws into the rectangle it gets back.
 * No state is kept between calls, so order matters only in the buffer: the frame must come before
 * the content, because opening it clears the box.
 */
#include "apps/spaces/dialog_frame.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "view_contract/palette.hpp"

#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "platform/text/width.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/paragraph.hpp"

namespace kavro::apps::spaces::dialog_frame {

namespace tui = platform::tui;

// The size is returned as asked, so the caller must first make it fit. A 76-wide box in an 81-wide
// area starts 2 columns in, the odd spare column falling on the right.
Rect centred(Rect area, std::uint16_t w, std::uint16_t h) {
  return Rect{static_cast<std::uint16_t>(area.x + sub0(area.width, w) / 2),
              static_cast<std::uint16_t>(area.y + sub0(area.height, h) / 2), w, h};
}

Rect open_frame(tui::Buffer& buf, Rect box, Color colour, Color bg, std::string title) {
  // Clearing first keeps whatever was drawn beneath from showing through.
  tui::render(tui::Clear{}, box, buf);
  tui::Block block = tui::Block::bordered();
  block.border_style = fg(colour).with_bg(bg);
  block.style = Style{}.with_bg(bg);
  block.title(tui::Line(tui::Span(std::move(title), bold(colour))));
  tui::render(block, box, buf);
  return tui::inner(block, box);
}

// Leaves two columns at either side and one row above and below: 20 x 10 becomes 16 x 8. The
// offsets are capped so that a tiny rectangle's origin does not move past its own edge.
Rect padded(Rect inner) {
  return Rect{static_cast<std::uint16_t>(inner.x + std::min<std::uint16_t>(2, inner.width)),
              static_cast<std::uint16_t>(inner.y + std::min<std::uint16_t>(1, inner.height)),
              static_cast<std::uint16_t>(sub0(inner.width, 4)), static_cast<std::uint16_t>(sub0(inner.height, 2))};
}

void wrapped(tui::Buffer& buf, Rect area, std::vector<tui::Span> spans, bool trim) {
  tui::Paragraph p;
  p.text = tui::Text(tui::Line(std::move(spans)));
  p.wrap = tui::Wrap{.trim = trim};
  tui::render(p, area, buf);
}

void centred_line(tui::Buffer& buf, Rect row, const tui::Line& line) {
  if (row.height == 0) return;
  // The width passed on is what remains to the row's right edge, so centring does not let the line
  // run beyond it.
  const auto x = static_cast<std::uint16_t>(row.x + sub0(row.width, line_width(line)) / 2);
  tui::set_line(buf, x, row.y, line, static_cast<std::uint16_t>(row.x + row.width - x));
}

// Focus comes as two flags, so both buttons can be unlit while it is elsewhere in the form.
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

namespace kavro::apps::spaces {

// Counts rows by greedy word wrap without drawing. At width 10, "hello my world" gives 2: "hello
// my" fills 8 columns and "world" no longer fits. A trailing line break adds an empty row.
std::uint16_t wrapped_line_count(std::string_view text, std::size_t width) {
  // Avoids dividing by zero below.
  if (width == 0) width = 1;
  std::size_t total = 0;
  // Each line of the text starts on a row of its own, an empty one too.
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    std::size_t rows = 1, column = 0;
    bool first = true;
    for (std::string_view word : platform::text::split_white_space(line)) {
      const std::size_t n = platform::text::char_count(word);
      if (!first && column + 1 + n <= width) {
        column += 1 + n;
        continue;
      }
      // A word longer than the row is broken across rows.
      rows += (n - 1) / width + (first ? 0 : 1);
      // A remainder of zero means a full last row, not an empty one: at width 10, 20 characters
      // take 2 rows and leave column 10, while 25 take 3 and leave 5.
      column = n % width == 0 ? width : n % width;
      first = false;
    }
    // Capped on every pass so that the total fits the 16-bit result.
    total = std::min<std::size_t>(total + rows, 65535);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return static_cast<std::uint16_t>(std::clamp<std::size_t>(total, 1, 65535));
}

}  // namespace kavro::apps::spaces
