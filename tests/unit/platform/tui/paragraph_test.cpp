/*
 * Renders paragraphs into in-memory buffers and compares the rows, covering cutting, alignment,
 * wrapping, trimming, scrolling and styles. One helper draws and another builds a wrapped
 * paragraph with trimming on or off. The last test covers the text and line types by themselves,
 * from splitting at newlines to measuring width.
 */
#include "platform/tui/paragraph.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kavro::platform::tui;
using Lines = std::vector<std::string>;

// Rows come back padded with blanks to the full width, so expected strings must include them.
Lines draw(const Paragraph& p, std::uint16_t w, std::uint16_t h) {
  Buffer buf(Rect{0, 0, w, h});
  render(p, buf.area(), buf);
  return to_lines(buf);
}

Paragraph wrapped(std::string text, bool trim) {
  Paragraph p;
  p.text = Text(text);
  p.wrap = Wrap{trim};
  return p;
}

// Centring "left" in 8 columns leaves 4 blanks, two on each side. An alignment set on a single
// line wins over the paragraph's.
TEST(Paragraph, WithoutWrapLinesAreCutAndAligned) {
  Paragraph p;
  p.text = Text("left\nis too long\n");
  EXPECT_EQ(draw(p, 6, 3), (Lines{"left  ", "is too", "      "}));
  p.alignment = Alignment::Center;
  EXPECT_EQ(draw(p, 8, 2), (Lines{"  left  ", "is too l"}));
  p.text.lines[0].alignment = Alignment::Right;
  EXPECT_EQ(draw(p, 8, 1), (Lines{"    left"}));
}

// The payload of a title sequence goes along with its escape and terminator; dropping only the
// control bytes would leave "]0;PWNED" on screen. What remains is 11 columns plus one blank, with
// or without wrapping.
TEST(Paragraph, EscapeSequencesAreDroppedWhole) {
  for (const bool wrap : {false, true}) {
    Paragraph p;
    p.text = Text(std::string("@evil\x1b]0;PWNED\x07-Ux \x1b[2Jok"));
    if (wrap) p.wrap = Wrap{true};
    EXPECT_EQ(draw(p, 12, 1), (Lines{"@evil-Ux ok "})) << wrap;
  }
}

// A row breaks before the word that does not fit: "The quick" takes 9 of 10 columns, so "brown"
// moves down. Three characters of two columns each in a width of 5 give two on the first row and a
// blank column, since half a character cannot be shown.
TEST(Paragraph, WordWrap) {
  EXPECT_EQ(draw(wrapped("The quick brown fox jumps", true), 10, 4),
            (Lines{"The quick ", "brown fox ", "jumps     ", "          "}));
  // Long words are broken where the row ends.
  EXPECT_EQ(draw(wrapped("abcdefghijkl", true), 5, 3), (Lines{"abcde", "fghij", "kl   "}));
  // Wide characters move whole.
  EXPECT_EQ(draw(wrapped("\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97", true), 5, 2),
            (Lines{"\xe4\xb8\xad\xe6\x96\x87 ", "\xe5\xad\x97   "}));
}

// Without trimming the two leading blanks count towards the width, and "  indented" fills the 10
// columns exactly.
TEST(Paragraph, TrimDecidesAboutIndentation) {
  EXPECT_EQ(draw(wrapped("  indented line here", false), 10, 2), (Lines{"  indented", "line here "}));
  EXPECT_EQ(draw(wrapped("  indented line here", true), 10, 2), (Lines{"indented  ", "line here "}));
  // Blanks where a row breaks never start the next row.
  EXPECT_EQ(draw(wrapped("aaaa     bbbb", false), 6, 2), (Lines{"aaaa  ", "bbbb  "}));
}

// Vertical scrolling counts rows after wrapping: "aa bb cc dd" is one line, yet skipping one row
// shows "cc dd".
TEST(Paragraph, ScrollSkipsRowsAndColumns) {
  Paragraph p;
  p.text = Text("one\ntwo\nthree\nfour");
  p.scroll_y = 2;
  EXPECT_EQ(draw(p, 5, 2), (Lines{"three", "four "}));
  p.scroll_y = 0;
  p.scroll_x = 2;
  EXPECT_EQ(draw(p, 5, 1), (Lines{"e    "}));
  Paragraph w = wrapped("aa bb cc dd", true);
  w.scroll_y = 1;
  EXPECT_EQ(draw(w, 5, 1), (Lines{"cc dd"}));
}

// Widths passed to line_count() include the border. Width 7 leaves 5 columns and two rows of text,
// plus two border rows makes 4; width 5 gives four rows plus two. line_width() is the unwrapped 11
// columns plus 2.
TEST(Paragraph, BlockAndLineCount) {
  Paragraph p = wrapped("aa bb cc dd", true);
  p.block = Block::bordered();
  EXPECT_EQ(draw(p, 7, 4), (Lines{"┌─────┐", "│aa bb│", "│cc dd│", "└─────┘"}));
  EXPECT_EQ(line_count(p, 7), 4u);
  EXPECT_EQ(line_count(p, 5), 6u);  // a word a row at width 3
  EXPECT_EQ(line_width(p), 13u);
}

// The span sets only a foreground, so the line's background shows through it and also fills the
// two cells after the text.
TEST(Paragraph, LineStyleCoversTheRow) {
  Paragraph p;
  p.text = Text(Line({Span("ab", Style::of_fg(Color::Red))}, Style::of_bg(Color::Blue)));
  Buffer buf(Rect{0, 0, 4, 1});
  render(p, buf.area(), buf);
  EXPECT_EQ(to_styled_lines(buf), (Lines{"{fg=red,bg=blue}ab{bg=blue}  "}));
}

// A final newline ends the last line and adds no empty one, while an empty text still has one
// line. The carriage return belongs to the line break.
TEST(Text, LinesAndAlignment) {
  EXPECT_EQ(Text("a\r\nb\n").lines.size(), 2u);
  EXPECT_EQ(Text("").lines.size(), 1u);
  Buffer buf(Rect{0, 0, 5, 1});
  render_line(Line("ab").aligned(Alignment::Right), buf.area(), buf);
  EXPECT_EQ(to_lines(buf), (Lines{"   ab"}));
  EXPECT_EQ(width(Line({Span("ab"), Span("\xe4\xb8\xad")})), 4u);
}

}  // namespace
