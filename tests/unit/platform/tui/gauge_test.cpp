/*
 * Renders gauges into small buffers to check how the ratio, label and border share the cells.
 */
#include "platform/tui/gauge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kavro::platform::tui;
using Lines = std::vector<std::string>;

TEST(Gauge, FillsInProportionWithACentredLabel) {
  Gauge g = Gauge::percent(50);
  g.gauge_style = Style::of_fg(Color::Green);
  Buffer buf(Rect{0, 0, 10, 1});
  render(g, buf.area(), buf);
  EXPECT_EQ(to_lines(buf), (Lines{"   50%    "}));
  // Half of ten cells is five, so the colour changes inside the label, between "50" and "%".
  EXPECT_EQ(to_styled_lines(buf), (Lines{"{bg=green}   50{fg=green}%    "}));
}

TEST(Gauge, EighthBlocksForThePartialCell) {
  Gauge g;
  // 5.5 of ten cells: five filled by background, then a half block.
  g.ratio = 0.55;
  g.use_unicode = true;
  g.label = Span("");
  Buffer buf(Rect{0, 0, 10, 1});
  render(g, buf.area(), buf);
  EXPECT_EQ(to_lines(buf), (Lines{"     ▌    "}));
}

TEST(Gauge, RatioIsClampedAndLabelCut) {
  Gauge g;
  // Clamped to 1; the border leaves four cells for the label.
  g.ratio = 7.0;
  g.label = Span("a long label");
  g.block = Block::bordered();
  Buffer buf(Rect{0, 0, 6, 3});
  render(g, buf.area(), buf);
  EXPECT_EQ(to_lines(buf), (Lines{"┌────┐", "│a lo│", "└────┘"}));
}

}  // namespace
