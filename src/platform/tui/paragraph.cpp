/*
 * Draws a paragraph into a cell buffer and measures the room one needs. Drawing clips the area to
 * the buffer, lays down the base style and the block, then turns each text line into one row, or
 * into several when wrapping, and hands each row to a helper that aligns and clips it. The
 * measuring functions share the block's inner area with drawing, and row counts come from the same
 * word wrapping, so that count and drawing agree.
 */
#include "platform/tui/paragraph.hpp"

#include "platform/tui/reflow.hpp"

namespace kavro::platform::tui {
namespace {

// A row that fills or overflows the area starts at its left edge whatever the alignment, which
// also keeps the subtractions below from wrapping. A 5 column line in 10 columns starts at 2 when
// centred and at 5 when right-aligned.
std::uint16_t offset_for(Alignment a, std::size_t line_width, std::uint16_t area_width) {
  if (line_width >= area_width) return 0;
  switch (a) {
    case Alignment::Center: return static_cast<std::uint16_t>((area_width - line_width) / 2);
    case Alignment::Right: return static_cast<std::uint16_t>(area_width - line_width);
    case Alignment::Left: break;
  }
  return 0;
}

void draw_row(const std::vector<StyledGrapheme>& gs, std::size_t skip_cols, Alignment a, Rect row, Buffer& buf) {
  // Columns hidden by the horizontal scroll; a wide grapheme cut by it
  // leaves a blank.
  std::size_t first = 0, hidden = 0, lead_blank = 0;
  while (first < gs.size() && hidden < skip_cols) {
    hidden += gs[first].width;
    ++first;
  }
  // With widths 2, 2, 1 and skip_cols 3 the loop drops both wide graphemes and hidden becomes 4,
  // so one blank column stands for the half still in view.
  if (hidden > skip_cols) lead_blank = hidden - skip_cols;
  // Alignment works on what is left after the scroll, not on the full line.
  std::size_t total = lead_blank;
  for (std::size_t i = first; i < gs.size(); ++i) total += gs[i].width;
  std::uint16_t x = static_cast<std::uint16_t>(row.x + offset_for(a, total, row.width));
  std::uint16_t end = row.right();
  x = static_cast<std::uint16_t>(std::min<std::size_t>(x + lead_blank, end));
  for (std::size_t i = first; i < gs.size(); ++i) {
    const auto& g = gs[i];
    // A wide grapheme that would cross the right edge ends the row instead of being drawn in part.
    if (x + g.width > end) break;
    buf.set_symbol(x, row.y, g.symbol, g.style);
    x = static_cast<std::uint16_t>(x + g.width);
  }
}

}  // namespace

void render(const Paragraph& p, Rect area, Buffer& buf) {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, p.style);
  Rect text_area = area;
  if (p.block) {
    render(*p.block, area, buf);
    text_area = inner(*p.block, area);
  }
  if (text_area.is_empty()) return;
  buf.set_style(text_area, p.text.style);
  // A line's own alignment wins over the text's, and the text's over the paragraph's.
  Alignment fallback = p.text.alignment.value_or(p.alignment);

  std::size_t row = 0;       // rows produced so far, scrolled ones included
  std::uint16_t drawn = 0;   // rows drawn
  for (const Line& line : p.text.lines) {
    if (drawn >= text_area.height) break;
    Alignment a = line.alignment.value_or(fallback);
    if (p.wrap) {
      // Lines above the scroll position are wrapped too, since only wrapping tells how many rows
      // they use up.
      auto rows = wrap_words(line, text_area.width, p.wrap->trim);
      for (const auto& r : rows) {
        // With scroll_y 2, rows 0 and 1 are counted but not drawn, and row 2 lands on the first
        // row of the text area.
        if (row++ < p.scroll_y) continue;
        if (drawn >= text_area.height) break;
        Rect target = text_area.row(drawn++);
        buf.set_style(target, line.style);
        draw_row(r, 0, a, target, buf);
      }
    } else {
      if (row++ < p.scroll_y) continue;
      Rect target = text_area.row(drawn++);
      buf.set_style(target, line.style);
      draw_row(styled_graphemes(line), p.scroll_x, a, target, buf);
    }
  }
}

std::size_t line_count(const Paragraph& p, std::uint16_t width) {
  std::uint16_t inner_width = width;
  std::size_t extra = 0;
  if (p.block) {
    // The block is tried on the tallest possible area, and the height it takes away is its
    // overhead: an inner height of 65533 means 2 extra rows.
    Rect probe = inner(*p.block, Rect{0, 0, width, 0xFFFF});
    inner_width = probe.width;
    extra = 0xFFFFu - probe.height;
  }
  // With no column left for text only the block's rows count; unwrapped lines would otherwise
  // still add one each.
  if (inner_width == 0) return extra;
  std::size_t count = 0;
  for (const Line& line : p.text.lines) {
    count += p.wrap ? wrap_words(line, inner_width, p.wrap->trim).size() : 1;
  }
  return count + extra;
}

// Measures the lines unwrapped, whatever `wrap` says, and finds the block's columns by the same
// probing as line_count.
std::size_t line_width(const Paragraph& p) {
  std::size_t w = width(p.text);
  if (p.block) {
    Rect probe = inner(*p.block, Rect{0, 0, 0xFFFF, 0xFFFF});
    w += 0xFFFFu - probe.width;
  }
  return w;
}

}  // namespace kavro::platform::tui
