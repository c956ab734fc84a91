/*
 * Maps terminal colours to dimmed ones and applies that to part of a buffer. The named, indexed
 * and RGB forms of one colour must dim alike, and the flag of dim_color selects between two
 * results, of which the true one leaves Reset as it is.
 */
#include "common/ui/dim.hpp"

#include <gtest/gtest.h>

namespace kavro::common::ui {
namespace {

namespace tui = platform::tui;

TEST(DimColor, Examples) {
  EXPECT_EQ(dim_color(tui::Color::White, false), tui::Color::rgb(158, 158, 158));
  EXPECT_EQ(dim_color(tui::Color::White, true), tui::Color::rgb(107, 107, 107));
  EXPECT_EQ(dim_color(tui::Color::Red, false), tui::Color::rgb(63, 46, 46));
  EXPECT_EQ(dim_color(tui::Color::Reset, false), tui::Color::rgb(135, 135, 136));
  EXPECT_EQ(dim_color(tui::Color::Reset, true), tui::Color::Reset);
  EXPECT_EQ(dim_color(tui::Color::Black, false), tui::Color::rgb(0, 0, 0));
}

TEST(DimColor, IndexedColoursMapLikeTheirRgb) {
  EXPECT_EQ(dim_color(tui::Color::indexed(9), false), dim_color(tui::Color::LightRed, false));
  // The grey ramp starts at index 232 with level 8 and rises by 10, so 255 is 8 + 23 * 10 = 238.
  EXPECT_EQ(dim_color(tui::Color::indexed(232), true), dim_color(tui::Color::rgb(8, 8, 8), true));
  EXPECT_EQ(dim_color(tui::Color::indexed(255), true), dim_color(tui::Color::rgb(238, 238, 238), true));
  // Colour cube index 16 + 36r + 6g + b with r=5, g=1, b=2; those steps have the levels 255, 95
  // and 135.
  EXPECT_EQ(dim_color(tui::Color::indexed(16 + 36 * 5 + 6 * 1 + 2), false),
            dim_color(tui::Color::rgb(255, 95, 135), false));
}

TEST(DimArea, OnlyColoursInsideTheIntersection) {
  tui::Buffer buf(tui::Rect{0, 0, 3, 1});
  buf.set_string(0, 0, "abc", tui::Style{}.with_fg(tui::Color::White).bold());
  // Reaches far past the 3x1 buffer, so only cells 1 and 2 are shared.
  dim_area(buf, tui::Rect{1, 0, 10, 10});
  EXPECT_EQ(buf.cell(0, 0)->fg, tui::Color::White);
  EXPECT_EQ(buf.cell(1, 0)->fg, tui::Color::rgb(158, 158, 158));
  EXPECT_EQ(buf.cell(1, 0)->bg, tui::Color::Reset);
  EXPECT_EQ(buf.cell(1, 0)->symbol, "b");
  EXPECT_TRUE(buf.cell(1, 0)->modifier.contains(tui::Modifier::BOLD));
}

}  // namespace
}  // namespace kavro::common::ui
