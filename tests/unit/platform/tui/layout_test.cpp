/*
 * Checks how a row or column is cut into parts by length, minimum, maximum, percentage, ratio and
 * weight, and how rectangles are clipped and joined. Two helpers run a one-row horizontal split
 * and return only the widths or only the left edges, so most cases compare short number lists.
 * Margin, spacing and the rectangle arithmetic are checked on whole rectangles instead.
 */
#include "platform/tui/layout.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace kavro::platform::tui;
using C = Constraint;

// The area starts at 0 and is one row high, so only the widths can differ. The constraints come by
// value, which lets a caller pass the same vector to several calls.
std::vector<std::uint16_t> sizes(std::vector<C> cs, std::uint16_t total, Flex flex = Flex::Legacy) {
  Layout l = Layout::horizontal(std::move(cs));
  l.flex = flex;
  std::vector<std::uint16_t> out;
  for (const Rect& r : split(l, Rect{0, 0, total, 1})) out.push_back(r.width);
  return out;
}

// Same split as in sizes(), but it reports where each part begins, which is what shows where the
// flex mode put the free cells.
std::vector<std::uint16_t> starts(std::vector<C> cs, std::uint16_t total, Flex flex) {
  Layout l = Layout::horizontal(std::move(cs));
  l.flex = flex;
  std::vector<std::uint16_t> out;
  for (const Rect& r : split(l, Rect{0, 0, total, 1})) out.push_back(r.x);
  return out;
}

using V = std::vector<std::uint16_t>;

TEST(Layout, SizesByConstraint) {
  struct Case {
    const char* name;
    std::vector<C> constraints;
    std::uint16_t total;
    V expected;
  };
  // Worked sums: 15% of 40 is 6 on each side and leaves 28. A 50% part wants 5 of 10 cells, but
  // beside a length of 8 it gets 2. Two minimums over 9 cells get 5 and 4, the odd cell going to
  // the first. Lengths 6 and 2 squeezed into 4 keep their 3 to 1 proportion.
  std::vector<Case> cases = {
      {"header, body, footer", {C::length(1), C::min(1), C::length(1)}, 10, {1, 8, 1}},
      {"too small: the fixed parts give way before the minimum", {C::length(1), C::min(1), C::length(1)}, 2,
       {1, 1, 0}},
      {"nothing at all", {C::length(1), C::min(1), C::length(1)}, 0, {0, 0, 0}},
      {"percentages around a minimum", {C::percentage(15), C::min(10), C::percentage(15)}, 40, {6, 28, 6}},
      {"percentages give way first", {C::percentage(50), C::length(8)}, 10, {2, 8}},
      {"percentage above 100 counts as 100", {C::percentage(150)}, 10, {10}},
      {"fill by weight", {C::fill(1), C::fill(3)}, 8, {2, 6}},
      {"fill takes the rest before a minimum", {C::min(2), C::fill(1)}, 10, {2, 8}},
      {"minimums share the rest", {C::min(1), C::min(1)}, 9, {5, 4}},
      {"ratio", {C::ratio(1, 3), C::fill(1)}, 10, {3, 7}},
      {"ratio with zero denominator", {C::ratio(1, 0), C::fill(1)}, 10, {0, 10}},
      {"the last part takes the rest", {C::length(5), C::length(5)}, 20, {5, 15}},
      {"a maximum does not grow", {C::max(3), C::length(2)}, 10, {3, 7}},
      {"a lone maximum", {C::max(3)}, 10, {3}},
      {"a maximum shrinks", {C::max(30), C::length(2)}, 10, {8, 2}},
      {"lengths share a shortage in proportion", {C::length(6), C::length(2)}, 4, {3, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(sizes(c.constraints, c.total), c.expected) << c.name;
}

// Two parts of 5 in 20 cells leave 10 free. SpaceAround splits these into 4 before, 3 between and
// 3 after, hence the starts 4 and 4 + 5 + 3 = 12.
TEST(Layout, FlexPlacesLeftoverSpace) {
  std::vector<C> two = {C::length(5), C::length(5)};
  EXPECT_EQ(starts(two, 20, Flex::Start), (V{0, 5}));
  EXPECT_EQ(sizes(two, 20, Flex::Start), (V{5, 5}));
  EXPECT_EQ(starts(two, 20, Flex::End), (V{10, 15}));
  EXPECT_EQ(starts(two, 20, Flex::Center), (V{5, 10}));
  EXPECT_EQ(starts(two, 20, Flex::SpaceBetween), (V{0, 15}));
  EXPECT_EQ(starts(two, 20, Flex::SpaceAround), (V{4, 12}));
}

// The margin turns 10x10 into 8x8 at (1, 1). Rows 1 and 2 go to the first part, row 3 is the gap,
// and the fill gets 8 - 2 - 1 = 5 rows from row 4.
TEST(Layout, MarginAndSpacing) {
  Layout l = Layout::vertical({C::length(2), C::fill(1)});
  l.with_margin(1).with_spacing(1);
  auto r = split(l, Rect{0, 0, 10, 10});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (Rect{1, 1, 8, 2}));
  EXPECT_EQ(r[1], (Rect{1, 4, 8, 5}));
}

// Three parts of 3 with two gaps of 4 want 17 cells where 6 exist. Nothing may reach beyond
// columns 5 to 10, and no constraints give no parts.
TEST(Layout, PartsStayInsideTheArea) {
  Layout l = Layout::horizontal({C::length(3), C::length(3), C::length(3)});
  l.spacing = 4;
  for (const Rect& r : split(l, Rect{5, 2, 6, 1})) {
    EXPECT_GE(r.x, 5);
    EXPECT_LE(r.right(), 11);
  }
  EXPECT_TRUE(split(Layout::vertical({}), Rect{0, 0, 5, 5}).empty());
}

// Right and bottom edges are exclusive: x 2 with width 10 covers columns 2 to 11. Coordinates are
// 16 bits wide, so make() cuts the width to 65535 - 65530 = 5, and right() stops at 65535 where
// plain 16-bit addition would wrap to 4.
TEST(Rect, Geometry) {
  Rect r{2, 3, 10, 4};
  EXPECT_EQ(r.inner(Margin{1, 1}), (Rect{3, 4, 8, 2}));
  EXPECT_TRUE(r.inner(Margin{6, 0}).is_empty());
  EXPECT_EQ(r.intersection(Rect{0, 0, 5, 5}), (Rect{2, 3, 3, 2}));
  EXPECT_TRUE(r.intersection(Rect{20, 20, 5, 5}).is_empty());
  EXPECT_EQ(r.union_with(Rect{0, 0, 1, 1}), (Rect{0, 0, 12, 7}));
  EXPECT_EQ(Rect::make(65530, 0, 10, 1).width, 5);
  EXPECT_EQ((Rect{65530, 0, 10, 1}).right(), 65535);
  EXPECT_TRUE(r.contains(Position{11, 6}));
  EXPECT_FALSE(r.contains(Position{12, 6}));
}

}  // namespace
