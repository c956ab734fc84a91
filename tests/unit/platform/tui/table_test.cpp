/*
 * Draws tables into in-memory buffers and checks column widths, header and footer placement, the
 * highlight and scrolling. A small table of three people serves most tests, which adjust its
 * fields before drawing. Selection and offset live in a separate TableState that rendering
 * updates.
 */
#include "platform/tui/table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kavro::platform::tui;
using Lines = std::vector<std::string>;

// A fixed 3-column ID and a name column that takes whatever is left, so a change in spacing or
// symbol width shows up in the names.
Table people() {
  Table t;
  t.header = Row{"ID", "Name"};
  t.rows = {Row{"1", "Alice"}, Row{"2", "Bob"}, Row{"3", "Carol"}};
  t.widths = {Constraint::length(3), Constraint::fill(1)};
  return t;
}

Lines draw(const Table& t, TableState& s, std::uint16_t w, std::uint16_t h) {
  Buffer buf(Rect{0, 0, w, h});
  render(t, buf.area(), buf, s);
  return to_lines(buf);
}

TEST(Table, HeaderRowsAndColumns) {
  Table t = people();
  TableState s;
  EXPECT_EQ(draw(t, s, 10, 4), (Lines{"ID  Name  ", "1   Alice ", "2   Bob   ", "3   Carol "}));
}

// The symbol column indents the header and all rows, not just the selected one. Of 10 columns, 2
// go to the symbol, 3 to the ID and 1 to the gap, leaving 4: "Alice" is cut to "Alic".
TEST(Table, SelectedRowWithSymbol) {
  Table t = people();
  t.highlight_symbol = "> ";
  t.highlight_style = Style{}.bold();
  TableState s;
  s.select(1);
  Buffer buf(Rect{0, 0, 10, 3});
  render(t, buf.area(), buf, s);
  EXPECT_EQ(to_lines(buf), (Lines{"  ID  Name", "  1   Alic", "> 2   Bob "}));
  EXPECT_EQ(to_styled_lines(buf)[2], "{+bold}> 2   Bob ");
}

// The header keeps its row while the body scrolls. Two body rows remain, so selecting row 2 moves
// the offset to 1.
TEST(Table, ScrollsToTheSelectionBelowTheHeader) {
  Table t = people();
  TableState s;
  s.select(2);
  EXPECT_EQ(draw(t, s, 10, 3), (Lines{"ID  Name  ", "2   Bob   ", "3   Carol "}));
  EXPECT_EQ(s.offset, 1u);
}

// Header, its margin, one row and the footer use exactly 4 rows; 3 + 2 + 5 columns fit "Alice"
// exactly.
TEST(Table, FooterMarginsAndSpacing) {
  Table t = people();
  t.rows.resize(1);
  t.footer = Row{"", "end"};
  t.header->bottom_margin = 1;
  t.column_spacing = 2;
  TableState s;
  EXPECT_EQ(draw(t, s, 10, 4), (Lines{"ID   Name ", "          ", "1    Alice", "     end  "}));
}

// Three cells over 6 columns get 2 each.
TEST(Table, ColumnsWithoutWidthsShareEqually) {
  Table t;
  t.rows = {Row{"a", "b", "c"}};
  t.column_spacing = 0;
  TableState s;
  EXPECT_EQ(draw(t, s, 6, 1), (Lines{"a b c "}));
}

// The row callback is asked only near the selection, so showing the last of 5000 rows takes fewer
// than 20 calls.
TEST(Table, LazyRows) {
  Table t;
  t.row_count = 5000;
  int calls = 0;
  t.row_at = [&](std::size_t i) {
    ++calls;
    return Row{Text(std::to_string(i)), Text("x")};
  };
  t.widths = {Constraint::length(4), Constraint::length(1)};
  TableState s;
  s.select(4999);
  EXPECT_EQ(draw(t, s, 6, 2), (Lines{"4998 x", "4999 x"}));
  EXPECT_LT(calls, 20);
}

}  // namespace
