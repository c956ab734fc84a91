/*
 * Draws a box and, separately, works out the room left inside it. render clips the area to the
 * buffer and paints in layers, first the base style, then the borders, then the titles, so titles
 * replace the border symbols beneath them. inner paints nothing and has to take off the same
 * border and title rows that render uses, so a change to one usually needs the other changed too.
 */
#include "platform/tui/block.hpp"

namespace kavro::platform::tui {

// A value outside the enum gets the plain set. The pointers refer to string literals, so they stay
// valid for the whole run.
BorderSymbols border_symbols(BorderType type) {
  switch (type) {
    case BorderType::Rounded:
      return {"─", "│", "╭", "╮", "╰", "╯"};
    case BorderType::Double:
      return {"═", "║", "╔", "╗", "╚", "╝"};
    case BorderType::Thick:
      return {"━", "┃", "┏", "┓", "┗", "┛"};
    case BorderType::Plain:
    default:
      return {"─", "│", "┌", "┐", "└", "┘"};
  }
}

// Takes off borders and title rows first, then padding. A 10x5 area at (0, 0) with all borders and
// a padding of 1 becomes 6x1 at (2, 2). An area too small for its frame ends with zero width or
// height instead of wrapping round.
Rect inner(const Block& block, Rect area) {
  Rect r = area;
  auto shrink_left = [&](std::uint16_t n) {
    // Without this limit the subtraction below would wrap, and x could pass the old right edge.
    n = std::min(n, r.width);
    r.x = saturating_add(r.x, n);
    r.width = static_cast<std::uint16_t>(r.width - n);
  };
  auto shrink_right = [&](std::uint16_t n) { r.width = saturating_sub(r.width, n); };
  auto shrink_top = [&](std::uint16_t n) {
    n = std::min(n, r.height);
    r.y = saturating_add(r.y, n);
    r.height = static_cast<std::uint16_t>(r.height - n);
  };
  auto shrink_bottom = [&](std::uint16_t n) { r.height = saturating_sub(r.height, n); };
  bool has_top_title = false, has_bottom_title = false;
  for (const auto& t : block.titles) {
    (t.position == TitlePosition::Top ? has_top_title : has_bottom_title) = true;
  }
  if (block.borders & borders::LEFT) shrink_left(1);
  // Border and titles share one row, so it is taken off once; a title claims it even where that
  // border is absent.
  if ((block.borders & borders::TOP) || has_top_title) shrink_top(1);
  if (block.borders & borders::RIGHT) shrink_right(1);
  if ((block.borders & borders::BOTTOM) || has_bottom_title) shrink_bottom(1);
  shrink_left(block.padding.left);
  shrink_right(block.padding.right);
  shrink_top(block.padding.top);
  shrink_bottom(block.padding.bottom);
  return r;
}

namespace {

// Needs a non-empty area, since right() - 1 and bottom() - 1 could wrap otherwise; render returns
// early for an empty one.
void render_borders(const Block& block, Rect area, Buffer& buf) {
  BorderSymbols s = border_symbols(block.border_type);
  const Style& st = block.border_style;
  Borders b = block.borders;
  std::uint16_t right = static_cast<std::uint16_t>(area.right() - 1);
  std::uint16_t bottom = static_cast<std::uint16_t>(area.bottom() - 1);
  if (b & borders::LEFT) {
    for (std::uint16_t y = area.top(); y < area.bottom(); ++y) buf.set_symbol(area.x, y, s.vertical, st);
  }
  if (b & borders::TOP) {
    for (std::uint16_t x = area.left(); x < area.right(); ++x) buf.set_symbol(x, area.y, s.horizontal, st);
  }
  if (b & borders::RIGHT) {
    for (std::uint16_t y = area.top(); y < area.bottom(); ++y) buf.set_symbol(right, y, s.vertical, st);
  }
  if (b & borders::BOTTOM) {
    for (std::uint16_t x = area.left(); x < area.right(); ++x) buf.set_symbol(x, bottom, s.horizontal, st);
  }
  // Corners come after the edges, which run the full length and have already filled these cells.
  // Where only one of two sides is drawn, its line runs on to the end.
  if ((b & borders::TOP) && (b & borders::LEFT)) buf.set_symbol(area.x, area.y, s.top_left, st);
  if ((b & borders::TOP) && (b & borders::RIGHT)) buf.set_symbol(right, area.y, s.top_right, st);
  if ((b & borders::BOTTOM) && (b & borders::LEFT)) buf.set_symbol(area.x, bottom, s.bottom_left, st);
  if ((b & borders::BOTTOM) && (b & borders::RIGHT)) buf.set_symbol(right, bottom, s.bottom_right, st);
}

void draw_title(const Block& block, const Line& line, std::uint16_t x, std::uint16_t y, std::size_t max_width,
                Buffer& buf) {
  if (max_width == 0) return;
  // Goes down before the line, so that the line's own styles apply over it. It covers the title's
  // own width, not all the room left.
  buf.set_style(Rect{x, y, static_cast<std::uint16_t>(std::min<std::size_t>(max_width, width(line))), 1},
                block.title_style);
  set_line(buf, x, y, line, max_width);
}

void render_titles(const Block& block, Rect area, Buffer& buf, TitlePosition position) {
  std::uint16_t y = position == TitlePosition::Top ? area.top() : static_cast<std::uint16_t>(area.bottom() - 1);
  // The end columns are kept free only where a side border is drawn. A box two cells wide with
  // both borders gives left == right and shows no titles.
  std::uint16_t left = area.left() + ((block.borders & borders::LEFT) ? 1 : 0);
  std::uint16_t right = area.right() - ((block.borders & borders::RIGHT) ? 1 : 0);
  if (right <= left) return;

  std::vector<const Line*> lefts, centers, rights;
  for (const auto& t : block.titles) {
    if (t.position != position) continue;
    switch (t.line.alignment.value_or(block.title_alignment)) {
      case Alignment::Left: lefts.push_back(&t.line); break;
      case Alignment::Center: centers.push_back(&t.line); break;
      case Alignment::Right: rights.push_back(&t.line); break;
    }
  }

  // Right titles first, laid from the right edge leftwards, so that left
  // titles drawn later win where they meet.
  std::uint32_t x_end = right;
  // Going backwards puts the last title at the edge and keeps the reading order. With right = 20
  // and widths 4 and 3, the second takes columns 17-19 and the first 12-15, leaving 16 blank.
  for (auto it = rights.rbegin(); it != rights.rend(); ++it) {
    std::uint32_t w = static_cast<std::uint32_t>(width(**it));
    if (x_end <= left) break;
    // Comparing before subtracting avoids unsigned wrap. A title too wide for the room starts at
    // `left` and is cut to x_end - x cells.
    std::uint32_t x = x_end > left + w ? x_end - w : left;
    draw_title(block, **it, static_cast<std::uint16_t>(x), y, x_end - x, buf);
    // At x == 0 a plain x - 1 would wrap to a huge value and get past the x_end <= left check.
    x_end = x > 0 ? x - 1 : 0;
  }

  if (!centers.empty()) {
    std::uint32_t total = 0;
    for (const auto* l : centers) total += static_cast<std::uint32_t>(width(*l));
    total += static_cast<std::uint32_t>(centers.size() - 1);
    std::uint32_t span = right - left;
    // The group is centred with its gaps counted: widths 4 and 6 total 11, so in a span of 21 it
    // starts 5 cells in. A group wider than the span starts at `left` and is cut on the right.
    std::uint32_t x = left + (total < span ? (span - total) / 2 : 0);
    for (const auto* l : centers) {
      if (x >= right) break;
      std::uint32_t w = static_cast<std::uint32_t>(width(*l));
      draw_title(block, *l, static_cast<std::uint16_t>(x), y, right - x, buf);
      x += w + 1;
    }
  }

  std::uint32_t x = left;
  for (const auto* l : lefts) {
    if (x >= right) break;
    std::uint32_t w = static_cast<std::uint32_t>(width(*l));
    draw_title(block, *l, static_cast<std::uint16_t>(x), y, right - x, buf);
    x += w + 1;
  }
}

}  // namespace

void render(const Block& block, Rect area, Buffer& buf) {
  // Borders are placed on the clipped area, so a box that reaches past the buffer still shows its
  // edges at the buffer's limit.
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, block.style);
  render_borders(block, area, buf);
  render_titles(block, area, buf, TitlePosition::Top);
  // On a single row both positions share the same cells: with a top border the bottom titles are
  // left out, without one they are drawn over the top ones.
  if (area.height > 1 || !(block.borders & borders::TOP)) render_titles(block, area, buf, TitlePosition::Bottom);
}

}  // namespace kavro::platform::tui
