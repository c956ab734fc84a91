/*
 * Draws sparklines into in-memory buffers and compares the block characters that stand for each
 * value's height.
 */
#include "platform/tui/sparkline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kavro::platform::tui;
using Lines = std::vector<std::string>;

Lines draw(const Sparkline& s, std::uint16_t w, std::uint16_t h) {
  Buffer buf(Rect{0, 0, w, h});
  render(s, buf.area(), buf);
  return to_lines(buf);
}

// With no maximum set, the largest value, 8, fills the row, so each value equals its number of
// eighths.
TEST(Sparkline, EighthsOfOneRow) {
  Sparkline s;
  s.data = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(draw(s, 9, 1), (Lines{" ▁▂▃▄▅▆▇█"}));
}

// Two rows hold 16 eighths and the largest value is 16, so 8 fills just the bottom row. The fourth
// value falls outside the 3 columns.
TEST(Sparkline, BarsSpanRowsFromTheBottom) {
  Sparkline s;
  s.data = {0, 8, 16, 4};
  EXPECT_EQ(draw(s, 3, 2), (Lines{"  █", " ██"}));
  s.max = 32;  // a fixed maximum scales everything down; values above it are capped
  s.data = {32, 64};
  EXPECT_EQ(draw(s, 2, 1), (Lines{"██"}));
}

// With a largest value of 0 there is nothing to scale by, and the row stays blank.
TEST(Sparkline, AllZeroDrawsNothing) {
  Sparkline s;
  s.data = {0, 0};
  EXPECT_EQ(draw(s, 3, 1), (Lines{"   "}));
}

}  // namespace
