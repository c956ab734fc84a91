/*
 * Draws lists into small in-memory buffers and compares the resulting text rows, the styles and
 * the scroll offset. The list describes the items and is only read, while the ListState carries
 * selection and offset from one draw to the next. Several tests therefore draw repeatedly with one
 * state, and the order of those draws matters.
 */
#include "platform/tui/list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kavro::platform::tui;
using Lines = std::vector<std::string>;

// Items are single letters counted up from 'a', so item 5 is "f" and a row shows which index it
// came from.
List letters(std::size_t n) {
  List l;
  for (std::size_t i = 0; i < n; ++i) l.items.emplace_back(std::string(1, static_cast<char>('a' + i)));
  l.highlight_symbol = "> ";
  return l;
}

// The state is passed by reference because rendering updates its offset, which the tests read
// afterwards.
Lines draw(const List& l, ListState& s, std::uint16_t w, std::uint16_t h) {
  Buffer buf(Rect{0, 0, w, h});
  render(l, buf.area(), buf, s);
  return to_lines(buf);
}

TEST(List, SelectionWithSymbolAndStyle) {
  List l = letters(3);
  l.highlight_style = Style{}.reversed();
  ListState s;
  s.select(1);
  Buffer buf(Rect{0, 0, 4, 3});
  render(l, buf.area(), buf, s);
  EXPECT_EQ(to_lines(buf), (Lines{"  a ", "> b ", "  c "}));
  EXPECT_EQ(to_styled_lines(buf)[1], "{+reversed}> b ");
}

// By default the two columns for "> " are given up while nothing is selected; Always keeps them,
// so the text does not shift when a selection appears.
TEST(List, SymbolColumnOnlyWhenSelected) {
  List l = letters(2);
  ListState s;
  EXPECT_EQ(draw(l, s, 3, 2), (Lines{"a  ", "b  "}));
  l.highlight_spacing = HighlightSpacing::Always;
  EXPECT_EQ(draw(l, s, 3, 2), (Lines{"  a", "  b"}));
}

// The offset moves just far enough: item 5 in 3 rows needs 5 - 3 + 1 = 3, and going up to item 1
// makes that item the top row.
TEST(List, OffsetFollowsTheSelection) {
  List l = letters(10);
  ListState s;
  s.select(5);
  EXPECT_EQ(draw(l, s, 3, 3), (Lines{"  d", "  e", "> f"}));
  EXPECT_EQ(s.offset, 3u);
  s.select(4);  // still visible: nothing moves
  draw(l, s, 3, 3);
  EXPECT_EQ(s.offset, 3u);
  s.select(1);
  EXPECT_EQ(draw(l, s, 3, 3), (Lines{"> b", "  c", "  d"}));
  EXPECT_EQ(s.offset, 1u);
  s.select_last();  // clamped to the last item
  EXPECT_EQ(draw(l, s, 3, 3), (Lines{"  h", "  i", "> j"}));
  EXPECT_EQ(s.selected, 9u);
}

// With 4 rows and one row of padding, item 5 needs item 6 visible too, so the offset is 6 - 4 + 1
// = 3. At the end it stops at 10 - 4 = 6.
TEST(List, ScrollPaddingKeepsNeighboursInView) {
  List l = letters(10);
  l.scroll_padding = 1;
  ListState s;
  s.select(5);
  draw(l, s, 3, 4);
  EXPECT_EQ(s.offset, 3u);  // f with g below it
  s.select(3);
  draw(l, s, 3, 4);
  EXPECT_EQ(s.offset, 2u);  // d with c above it
  s.select(9);
  draw(l, s, 3, 4);
  EXPECT_EQ(s.offset, 6u);  // no item below the last
}

// The offset counts items, not rows. The last item takes two rows and "b" one, which leaves no
// room for the first item, so the offset is 1.
TEST(List, MultiLineItems) {
  List l;
  l.items = {ListItem(Text("a1\na2")), ListItem("b"), ListItem(Text("c1\nc2"))};
  l.highlight_symbol = ">";
  l.repeat_highlight_symbol = true;
  ListState s;
  s.select(2);
  EXPECT_EQ(draw(l, s, 3, 3), (Lines{" b ", ">c1", ">c2"}));
  EXPECT_EQ(s.offset, 1u);
}

// The callback builds an item on request. The loose bound of 20 allows some extra lookups around
// the 3 visible rows but fails if the list walks its 10000 items.
TEST(List, LazyItemsAreAskedForOnlyNearTheScreen) {
  List l;
  l.item_count = 10000;
  int calls = 0;
  l.item_at = [&](std::size_t i) {
    ++calls;
    return ListItem(std::to_string(i));
  };
  ListState s;
  s.select(9999);
  EXPECT_EQ(draw(l, s, 5, 3), (Lines{"9997 ", "9998 ", "9999 "}));
  EXPECT_EQ(s.offset, 9997u);
  EXPECT_LT(calls, 20);
}

TEST(List, BorrowedItems) {
  // Declared before the list that borrows it, so it is destroyed after it.
  std::vector<ListItem> kept = {ListItem("x"), ListItem("y")};
  List l = List::borrowing(kept);
  ListState s;
  EXPECT_EQ(draw(l, s, 2, 2), (Lines{"x ", "y "}));
}

// A stale offset of 4 is put back to 0 when there are no items, and the border is still drawn.
TEST(List, EmptyListAndBlock) {
  List l;
  l.block = Block::bordered();
  ListState s;
  s.offset = 4;
  EXPECT_EQ(draw(l, s, 3, 3), (Lines{"┌─┐", "│ │", "└─┘"}));
  EXPECT_EQ(s.offset, 0u);
}

}  // namespace
