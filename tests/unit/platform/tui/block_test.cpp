/*
 * Draws blocks into small buffers and compares the rows as text, covering borders, titles, padding
 * and styles. Most tests go through one drawing helper; the inner area is asked for separately and
 * must match what borders, titles and padding leave free.
 */
#include "platform/tui/block.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kavro::platform::tui;
using Lines = std::vector<std::string>;

// The buffer is exactly as large as the block, so each returned string is one full row, blanks
// included.
Lines draw(const Block& b, std::uint16_t w, std::uint16_t h) {
  Buffer buf(Rect{0, 0, w, h});
  render(b, buf.area(), buf);
  return to_lines(buf);
}

Line aligned(const char* text, Alignment a) { return Line(text).aligned(a); }

TEST(Block, BordersOfEachType) {
  Block b = Block::bordered();
  EXPECT_EQ(draw(b, 4, 3), (Lines{"┌──┐", "│  │", "└──┘"}));
  b.border_type = BorderType::Rounded;
  EXPECT_EQ(draw(b, 4, 3), (Lines{"╭──╮", "│  │", "╰──╯"}));
  b.border_type = BorderType::Double;
  EXPECT_EQ(draw(b, 4, 3), (Lines{"╔══╗", "║  ║", "╚══╝"}));
  b.border_type = BorderType::Thick;
  EXPECT_EQ(draw(b, 4, 3), (Lines{"┏━━┓", "┃  ┃", "┗━━┛"}));
  Block sides;
  // A corner piece appears only where two drawn sides meet; elsewhere a side runs on to the edge.
  sides.borders = borders::LEFT | borders::BOTTOM;
  EXPECT_EQ(draw(sides, 4, 2), (Lines{"│   ", "└───"}));
}

TEST(Block, TitlesByAlignment) {
  Block b = Block::bordered();
  b.border_type = BorderType::Rounded;
  b.title(aligned("L", Alignment::Left)).title(aligned("C", Alignment::Center)).title(aligned("R", Alignment::Right));
  // Ten columns lie between the corners; C starts at (10 - 1) / 2 = 4 of them.
  EXPECT_EQ(draw(b, 12, 2)[0], "╭L───C────R╮");
}

TEST(Block, TitlesOfOnePlaceFollowEachOther) {
  Block b = Block::bordered();
  b.title("ab").title("cd");
  // Neighbouring titles are kept apart by one column in which the border shows through.
  EXPECT_EQ(draw(b, 9, 2)[0], "┌ab─cd──┐");
  Block r = Block::bordered();
  r.title_alignment = Alignment::Right;
  r.title("ab").title("cd");
  EXPECT_EQ(draw(r, 9, 2)[0], "┌──ab─cd┐");
}

TEST(Block, BottomTitlesAndCutting) {
  Block b = Block::bordered();
  b.title("abcdef");
  b.title_bottom(aligned("x", Alignment::Right));
  // Three columns remain between the corners, so the title is cut to "abc" and the corners
  // survive.
  EXPECT_EQ(draw(b, 5, 3), (Lines{"┌abc┐", "│   │", "└──x┘"}));
}

TEST(Block, TitleWithoutBordersTakesARow) {
  Block b;
  b.title("Hi");
  EXPECT_EQ(draw(b, 4, 2), (Lines{"Hi  ", "    "}));
  EXPECT_EQ(inner(b, Rect{0, 0, 4, 2}), (Rect{0, 1, 4, 1}));
}

TEST(Block, InnerAreaWithPadding) {
  Block b = Block::bordered();
  b.padding = Padding{1, 2, 0, 1};
  // Padding is left, right, top, bottom. Borders leave 8 by 4 at (1, 1); taking 1 + 2 columns and
  // 0 + 1 rows leaves 5 by 3 at (2, 1).
  EXPECT_EQ(inner(b, Rect{0, 0, 10, 6}), (Rect{2, 1, 5, 3}));
  // Borders and padding together exceed this area, so the result must be empty and not wrap round
  // to a huge size.
  EXPECT_TRUE(inner(b, Rect{0, 0, 3, 2}).is_empty());
}

TEST(Block, StylesOfBorderAndTitle) {
  Block b = Block::bordered();
  b.border_style = Style::of_fg(Color::hex(0x6482AA));
  b.title(Line(Span("T", Style{}.bold())));
  Buffer buf(Rect{0, 0, 4, 2});
  render(b, buf.area(), buf);
  // The title's bold is laid over the border style, so it keeps the border's colour.
  EXPECT_EQ(to_styled_lines(buf),
            (Lines{"{fg=#6482aa}┌{fg=#6482aa,+bold}T{fg=#6482aa}─┐", "{fg=#6482aa}└──┘"}));
}

}  // namespace
