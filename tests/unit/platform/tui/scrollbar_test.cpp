/*
 * Draws scrollbars into in-memory buffers and compares the characters, for the bare thumb, for
 * bars with arrows and track, and for areas where nothing fits.
 */
#include "platform/tui/scrollbar.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kavro::platform::tui;
using Lines = std::vector<std::string>;

Lines draw(const Scrollbar& bar, const ScrollbarState& state, std::uint16_t w, std::uint16_t h) {
  Buffer buf(Rect{0, 0, w, h});
  render(bar, buf.area(), buf, state);
  return to_lines(buf);
}

// The bar sits in the rightmost column. With 20 lines the highest position is 19, and there the
// thumb ends on the last row.
TEST(Scrollbar, ThumbOnlyFollowsThePosition) {
  Scrollbar bar;  // thumb only, as the help overlay draws it
  ScrollbarState s{20, 0, 10};
  EXPECT_EQ(draw(bar, s, 2, 10), (Lines{" █", " █", " █", "  ", "  ", "  ", "  ", "  ", "  ", "  "}));
  s.position = 19;  // the last line at the top: the thumb reaches the end
  EXPECT_EQ(draw(bar, s, 2, 10), (Lines{"  ", "  ", "  ", "  ", "  ", "  ", "  ", " █", " █", " █"}));
}

// The arrows take one cell at each end, so 6 cells leave 4 for track and thumb. A horizontal bar
// uses the bottom row of its area.
TEST(Scrollbar, ArrowsAndTrack) {
  ScrollbarState s{3, 0, 0};
  EXPECT_EQ(draw(Scrollbar::vertical(), s, 1, 6), (Lines{"↑", "█", "█", "█", "║", "↓"}));
  Scrollbar h = Scrollbar::horizontal();
  ScrollbarState hs{10, 9, 2};
  EXPECT_EQ(draw(h, hs, 6, 2), (Lines{"      ", "←═══■→"}));
}

// Two rows would hold just the arrows and no track, so nothing is drawn at all. A zero-height area
// gives no thumb placement.
TEST(Scrollbar, NothingWithoutContentOrRoom) {
  EXPECT_EQ(draw(Scrollbar::vertical(), ScrollbarState{0, 0, 0}, 1, 4), (Lines{" ", " ", " ", " "}));
  EXPECT_EQ(draw(Scrollbar::vertical(), ScrollbarState{5, 0, 0}, 1, 2), (Lines{" ", " "}));
  EXPECT_FALSE(thumb_placement(Scrollbar{}, Rect{0, 0, 1, 0}, ScrollbarState{5, 0, 0}));
}

}  // namespace
