/*
 * Checks how a tree is drawn and walked, with expected rows compared cell by cell. The items hold
 * the nodes, while TreeState holds the open paths, the selection and the scroll offset. Drawing
 * takes that state by non-const reference and moves the offset to keep the selection in view.
 */
#include "platform/tui/tree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kavro::platform::tui;
using Lines = std::vector<std::string>;

// The ids repeat the texts, and a path lists the ids from the top level down, so the second child
// is {"a", "a2"}.
std::vector<TreeItem> sample() {
  TreeItem a{"a", Text("a"), {TreeItem{"a1", Text("a1")}, TreeItem{"a2", Text("a2")}}};
  TreeItem b{"b", Text("b")};
  return {a, b};
}

Lines draw(const Tree& t, TreeState& s, std::uint16_t w, std::uint16_t h) {
  Buffer buf(Rect{0, 0, w, h});
  render(t, buf.area(), buf, s);
  return to_lines(buf);
}

TEST(Tree, OpenNodesShowTheirChildrenIndented) {
  Tree t;
  t.items = sample();
  t.highlight_symbol = "> ";
  TreeState s;
  EXPECT_EQ(draw(t, s, 8, 3), (Lines{"▶ a     ", "  b     ", "        "}));
  s.open({"a"});
  s.select({"a", "a2"});
  // With a selection, every row gives up two columns to the highlight symbol. A child adds two for
  // its depth and two for the missing arrow, so its text starts at column 6.
  EXPECT_EQ(draw(t, s, 8, 4), (Lines{"  ▼ a   ", "      a1", ">     a2", "    b   "}));
}

TEST(Tree, KeyboardMoves) {
  auto items = sample();
  TreeState s;
  EXPECT_TRUE(s.select_next(items));
  EXPECT_EQ(s.selected, (TreePath{"a"}));
  EXPECT_TRUE(s.key_right(items));  // opens
  EXPECT_TRUE(s.is_open({"a"}));
  EXPECT_TRUE(s.key_right(items));  // enters
  EXPECT_EQ(s.selected, (TreePath{"a", "a1"}));
  EXPECT_TRUE(s.select_next(items));
  EXPECT_EQ(s.selected, (TreePath{"a", "a2"}));
  EXPECT_TRUE(s.select_next(items));
  EXPECT_EQ(s.selected, (TreePath{"b"}));
  EXPECT_FALSE(s.select_next(items));  // stays on the last row
  EXPECT_FALSE(s.key_right(items));    // a leaf
  EXPECT_TRUE(s.select_previous(items));
  EXPECT_TRUE(s.key_left());  // to the parent
  EXPECT_EQ(s.selected, (TreePath{"a"}));
  EXPECT_TRUE(s.key_left());  // closes
  EXPECT_FALSE(s.is_open({"a"}));
  EXPECT_FALSE(s.key_left());  // top level, closed
  EXPECT_TRUE(s.select_last(items));
  EXPECT_EQ(s.selected, (TreePath{"b"}));
}

TEST(Tree, ScrollsToTheSelection) {
  Tree t;
  for (int i = 0; i < 6; ++i) t.items.push_back(TreeItem{std::to_string(i), Text("n" + std::to_string(i))});
  TreeState s;
  s.select({"5"});
  EXPECT_EQ(draw(t, s, 4, 2), (Lines{"  n4", "  n5"}));
  // Row 5 must be the last of two visible rows: 5 - 2 + 1 = 4.
  EXPECT_EQ(s.offset, 4u);
  EXPECT_EQ(flatten(t.items, s).size(), 6u);
  EXPECT_EQ(find_item(t.items, {"3"})->id, "3");
  EXPECT_EQ(find_item(t.items, {"9"}), nullptr);
}

}  // namespace
