/*
 * Draws tab bars into in-memory buffers and checks titles, dividers, the highlight, cutting at the
 * edge and the surrounding border.
 */
#include "platform/tui/tabs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kavro::platform::tui;
using Lines = std::vector<std::string>;

// The selection counts from 0. The reversed style covers the title alone, not the blanks around
// it.
TEST(Tabs, TitlesDividersAndHighlight) {
  Tabs t;
  t.titles = {"One", "Two", "Three"};
  t.selected = 1;
  Buffer buf(Rect{0, 0, 20, 1});
  render(t, buf.area(), buf);
  EXPECT_EQ(to_lines(buf), (Lines{" One │ Two │ Three  "}));
  EXPECT_EQ(to_styled_lines(buf), (Lines{" One │ {+reversed}Two{} │ Three  "}));
}

TEST(Tabs, CutAtTheRightEdge) {
  Tabs t;
  t.titles = {"One", "Two"};
  Buffer buf(Rect{0, 0, 8, 1});
  render(t, buf.area(), buf);
  EXPECT_EQ(to_lines(buf), (Lines{" One │ T"}));
}

// The border leaves 3 columns, just enough for the title with a blank on each side. With the
// selection reset no tab is highlighted.
TEST(Tabs, InsideABlock) {
  Tabs t;
  t.titles = {"A"};
  t.selected.reset();
  t.block = Block::bordered();
  Buffer buf(Rect{0, 0, 5, 3});
  render(t, buf.area(), buf);
  EXPECT_EQ(to_lines(buf), (Lines{"┌───┐", "│ A │", "└───┘"}));
}

}  // namespace
