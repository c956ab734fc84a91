/*
 * Provides the value types for places and areas on the cell grid, with the rectangle arithmetic
 * that clipping and layout need. Rectangles are half-open: right() and bottom() are the first
 * column and row outside. The combining operations compare these saturated edges and subtract the
 * smaller from the larger, so their unsigned differences do not wrap.
 */
#pragma once
// Cell coordinates of the terminal UI toolkit. All sums of two coordinates
// saturate at 65535 so that geometry arithmetic can never wrap around.
#include <cstdint>
#include <string>

namespace kavro::platform::tui {

struct Position {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Size {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Margin {
  std::uint16_t horizontal = 0;
  std::uint16_t vertical = 0;
  friend bool operator==(const Margin&, const Margin&) = default;
};

constexpr std::uint16_t saturating_add(std::uint16_t a, std::uint16_t b) {
  unsigned sum = unsigned{a} + unsigned{b};
  return sum > 0xFFFFu ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(sum);
}

constexpr std::uint16_t saturating_sub(std::uint16_t a, std::uint16_t b) {
  return a > b ? static_cast<std::uint16_t>(a - b) : std::uint16_t{0};
}

struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  friend bool operator==(const Rect&, const Rect&) = default;

  // Keeps the rectangle inside the 65535-cell coordinate space.
  static constexpr Rect make(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height) {
    // Cuts the size back rather than moving the origin: x 65530 with width 10 saturates at 65535
    // and leaves width 5.
    return Rect{x, y, static_cast<std::uint16_t>(saturating_add(x, width) - x),
                static_cast<std::uint16_t>(saturating_add(y, height) - y)};
  }

  // Widening before the product matters: the largest area, 65535 * 65535, still fits in 32 bits.
  constexpr std::uint32_t area() const { return std::uint32_t{width} * height; }
  constexpr bool is_empty() const { return width == 0 || height == 0; }
  constexpr std::uint16_t left() const { return x; }
  constexpr std::uint16_t right() const { return saturating_add(x, width); }
  constexpr std::uint16_t top() const { return y; }
  constexpr std::uint16_t bottom() const { return saturating_add(y, height); }
  constexpr Position position() const { return {x, y}; }
  constexpr Size size() const { return {width, height}; }

  constexpr bool contains(Position p) const { return p.x >= x && p.x < right() && p.y >= y && p.y < bottom(); }

  // Shrinks the rectangle by the margin on every side; an over-large margin
  // gives an empty rectangle.
  constexpr Rect inner(Margin m) const {
    // Doubled as unsigned because a margin of 40000 gives 80000, which 16 bits cannot hold. A
    // margin that uses up the size exactly keeps the shifted origin with a zero size; a larger one
    // gives the default rectangle at 0,0.
    unsigned dw = 2u * m.horizontal, dh = 2u * m.vertical;
    if (width < dw || height < dh) return Rect{};
    return Rect{saturating_add(x, m.horizontal), saturating_add(y, m.vertical), static_cast<std::uint16_t>(width - dw),
                static_cast<std::uint16_t>(height - dh)};
  }

  constexpr Rect intersection(const Rect& o) const {
    std::uint16_t x1 = x > o.x ? x : o.x;
    std::uint16_t y1 = y > o.y ? y : o.y;
    std::uint16_t x2 = right() < o.right() ? right() : o.right();
    std::uint16_t y2 = bottom() < o.bottom() ? bottom() : o.bottom();
    // Rectangles that are apart or only touch give a zero-sized result, which is_empty() detects;
    // returning here also keeps the subtractions below from going negative.
    if (x2 <= x1 || y2 <= y1) return Rect{x1, y1, 0, 0};
    return Rect{x1, y1, static_cast<std::uint16_t>(x2 - x1), static_cast<std::uint16_t>(y2 - y1)};
  }

  constexpr bool intersects(const Rect& o) const {
    return x < o.right() && right() > o.x && y < o.bottom() && bottom() > o.y;
  }

  // The smallest rectangle covering both, including any gap between them. Empty operands are not
  // ignored: a default Rect stretches the result to 0,0.
  constexpr Rect union_with(const Rect& o) const {
    std::uint16_t x1 = x < o.x ? x : o.x;
    std::uint16_t y1 = y < o.y ? y : o.y;
    std::uint16_t x2 = right() > o.right() ? right() : o.right();
    std::uint16_t y2 = bottom() > o.bottom() ? bottom() : o.bottom();
    return Rect{x1, y1, static_cast<std::uint16_t>(x2 - x1), static_cast<std::uint16_t>(y2 - y1)};
  }

  // The row `i` (0-based) of the rectangle, one cell high; empty past the end.
  constexpr Rect row(std::uint16_t i) const {
    if (i >= height) return Rect{x, bottom(), width, 0};
    return Rect{x, static_cast<std::uint16_t>(y + i), width, 1};
  }
};

std::string to_string(const Rect& r);

}  // namespace kavro::platform::tui
