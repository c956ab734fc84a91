#pragma once
// Splits a rectangle into parts by constraints.
//
// The solver is deliberately simple and predictable:
//  1. every part gets its wanted size: Length n, Min n and Max n want n;
//     Percentage p wants p% and Ratio a/b wants a/b of the space (rounded
//     to the nearest cell); Fill wants nothing;
//  2. when the wanted sizes do not fit, parts give up cells in this order
//     until they do: Max, Ratio, Percentage, Length, Min (within one kind,
//     in proportion to their sizes);
//  3. space left over goes to the Fill parts by weight, else to the Min
//     parts in equal shares, else it is placed as `flex` says (by default
//     the last part takes it).
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/tui/geometry.hpp"

namespace kavro::platform::tui {

enum class Direction : std::uint8_t { Horizontal, Vertical };

struct Constraint {
  enum class Kind : std::uint8_t { Length, Min, Max, Percentage, Ratio, Fill };
  Kind kind = Kind::Fill;
  std::uint32_t a = 1;
  std::uint32_t b = 1;

  friend constexpr bool operator==(const Constraint&, const Constraint&) = default;

  static constexpr Constraint length(std::uint16_t n) { return {Kind::Length, n, 0}; }
  static constexpr Constraint min(std::uint16_t n) { return {Kind::Min, n, 0}; }
  static constexpr Constraint max(std::uint16_t n) { return {Kind::Max, n, 0}; }
  static constexpr Constraint percentage(std::uint16_t p) { return {Kind::Percentage, p, 0}; }
  static constexpr Constraint ratio(std::uint32_t num, std::uint32_t den) { return {Kind::Ratio, num, den}; }
  static constexpr Constraint fill(std::uint16_t weight = 1) { return {Kind::Fill, weight, 0}; }
};

// Where space that no part takes goes.
enum class Flex : std::uint8_t {
  Legacy,        // the last part grows
  Start,         // parts packed at the start, space after them
  End,           // space before the parts
  Center,        // space split before and after
  SpaceBetween,  // space between the parts
  SpaceAround,   // space around each part
};

struct Layout {
  Direction direction = Direction::Vertical;
  std::vector<Constraint> constraints;
  Margin margin;
  std::uint16_t spacing = 0;
  Flex flex = Flex::Legacy;

  static Layout vertical(std::vector<Constraint> c) {
    Layout l;
    l.constraints = std::move(c);
    return l;
  }
  static Layout horizontal(std::vector<Constraint> c) {
    Layout l;
    l.direction = Direction::Horizontal;
    l.constraints = std::move(c);
    return l;
  }
  Layout& with_margin(Margin m) { margin = m; return *this; }
  Layout& with_margin(std::uint16_t both) { margin = Margin{both, both}; return *this; }
  Layout& with_spacing(std::uint16_t s) { spacing = s; return *this; }
  Layout& with_flex(Flex f) { flex = f; return *this; }
};

// One rectangle per constraint, in order. Parts that get no room have size
// 0 and sit where they would start.
std::vector<Rect> split(const Layout& layout, Rect area);

// The sizes alone, along one axis of `total` cells.
std::vector<std::uint16_t> solve_sizes(const std::vector<Constraint>& constraints, std::uint16_t total);

}  // namespace kavro::platform::tui
