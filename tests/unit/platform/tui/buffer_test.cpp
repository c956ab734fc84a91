/*
 * Exercises the cell grid that text is drawn into: writing strings, patching styles, comparing two
 * grids, merging, resetting, and reading and printing colours. A string is split into grapheme
 * clusters; each goes into one cell, and a wide one also claims the next cell as an empty
 * continuation. Drawing, measuring and comparing have to agree on that layout, or what follows on
 * the row would shift. Results are read back as plain rows, as rows with style marks, or cell by
 * cell.
 */
#include "platform/tui/buffer.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/text/width.hpp"

#include <string>
#include <vector>

namespace {

using namespace kavro::platform::tui;
using Lines = std::vector<std::string>;

TEST(Buffer, SetStringClipsAtTheRightEdgeAndAtMaxWidth) {
  Buffer b(Rect{0, 0, 5, 2});
  // The returned position is the column just after the last cell written, here the right edge, so
  // a caller can go on from there.
  Position end = b.set_string(0, 0, "hello world", Style{});
  EXPECT_EQ(end, (Position{5, 0}));
  end = b.set_stringn(1, 1, "abcdef", 2, Style{});
  EXPECT_EQ(end, (Position{3, 1}));
  EXPECT_EQ(to_lines(b), (Lines{"hello", " ab  "}));
  // Outside the area nothing happens.
  EXPECT_EQ(b.set_string(7, 0, "x", Style{}), (Position{7, 0}));
  // With nothing drawn, the start position comes back as it was given.
  EXPECT_EQ(b.set_string(0, 9, "x", Style{}), (Position{0, 9}));
}

// Box, block and braille symbols take a shortcut past the cluster walk when nothing after
// them can join them; each text's cells must be the walk's clusters all the same.
TEST(Buffer, SymbolsAreTheClustersTheWalkFinds) {
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"blocks then ASCII", "\u2581\u2588x"},
      {"a block at the end", "ab\u2587"},
      {"a combining mark joins the block", "\u2581\u0301\u2582"},
      {"a variation selector joins the dash", "\u2014\uFE0F|"},
      {"a wide character after a block", "\u2581\u4E2D\u2581"},
      {"a byte that is not UTF-8 after a braille cell", "\u28FF\xFF\u28FF"},
      {"a cut sequence after a border", "\u2500\xE2\x94"},
      {"middle dots and ellipsis", "\u00B7\u2026\u00B7"},
      {"a letter with an accent is no symbol", "\u00E9\u2581"},
  };
  for (const auto& [name, text] : texts) {
    Buffer b(Rect{0, 0, 12, 1});
    const Position end = b.set_stringn(0, 0, text, 12, Style{});
    std::vector<std::string> walked;
    kavro::platform::text::GraphemeCursor cursor(text);
    kavro::platform::text::Grapheme g;
    while (cursor.next(g)) {
      // Control characters and clusters of width 0 take no cell, so they are left out of the
      // expected list too.
      if (g.control || g.width == 0) continue;
      walked.emplace_back(g.text);
      // A cluster of width 2 is followed by one empty symbol, standing for its continuation cell.
      for (int k = 1; k < g.width; ++k) walked.emplace_back();
    }
    std::vector<std::string> cells;
    // Reading stops at the returned column, so the untouched blanks after the text do not enter
    // the comparison.
    for (std::uint16_t x = 0; x < end.x; ++x) cells.push_back(b.cell(x, 0)->symbol);
    EXPECT_EQ(cells, walked) << name;
  }
}

TEST(Buffer, WideCharactersTakeTwoCells) {
  Buffer b(Rect{0, 0, 6, 1});
  Position end = b.set_string(0, 0, "a\xe4\xb8\xad" "b", Style{});
  EXPECT_EQ(end, (Position{4, 0}));
  EXPECT_EQ(b.cell(1, 0)->symbol, "\xe4\xb8\xad");
  EXPECT_TRUE(b.cell(2, 0)->continuation);
  // The right half holds no symbol of its own, which keeps the row's text from showing an extra
  // blank after the wide character.
  EXPECT_EQ(b.cell(2, 0)->symbol, "");
  EXPECT_EQ(b.cell(3, 0)->symbol, "b");
  EXPECT_EQ(to_lines(b), (Lines{"a\xe4\xb8\xad" "b  "}));
}

TEST(Buffer, WideCharacterThatDoesNotFitIsLeftOut) {
  Buffer b(Rect{0, 0, 3, 1});
  Position end = b.set_string(0, 0, "ab\xe4\xb8\xad", Style{});
  // One column is left and the character needs two. Half of it cannot be shown, so the cell stays
  // blank and the end stays at 2.
  EXPECT_EQ(end, (Position{2, 0}));
  EXPECT_EQ(to_lines(b), (Lines{"ab "}));
}

TEST(Buffer, GraphemeClustersStayInOneCell) {
  Buffer b(Rect{0, 0, 6, 1});
  // e + combining acute, a family emoji joined by ZWJ, then x.
  std::string family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
  b.set_string(0, 0, "e\xcc\x81" + family + "x", Style{});
  EXPECT_EQ(b.cell(0, 0)->symbol, "e\xcc\x81");
  // Five code points share this cell, so a symbol can be many bytes long and its byte count says
  // nothing about its width.
  EXPECT_EQ(b.cell(1, 0)->symbol, family);
  EXPECT_TRUE(b.cell(2, 0)->continuation);
  EXPECT_EQ(b.cell(3, 0)->symbol, "x");
}

TEST(Buffer, ControlCharactersAndLoneCombiningMarksAreDropped) {
  Buffer b(Rect{0, 0, 4, 1});
  // ESC c (a terminal reset) is a sequence: it goes whole.
  b.set_string(0, 0, "a\tb\x1b" "c", Style{});
  EXPECT_EQ(to_lines(b), (Lines{"ab  "}));
  Buffer c(Rect{0, 0, 2, 1});
  c.set_string(0, 0, "\xcc\x81z", Style{});
  // The mark has no letter before it to join, so it is dropped and z starts in the first column.
  EXPECT_EQ(to_lines(c), (Lines{"z "}));
}

// Whatever draws a name (a row, a title, a frame's title, the status bar, a detail field)
// drops an escape sequence whole, as the command line's output does: never the ESC alone
// with its body shown.
TEST(Buffer, EscapeSequencesAreDroppedWhole) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"@evil\x1b]0;PWNED\x07-Ux", "@evil-Ux"},         // OSC ended by BEL
      {"@evil\x1b]0;PWNED\x1b\\-Ux", "@evil-Ux"},      // OSC ended by ST
      {"a\x1b[31;1mred\x1b[0m", "ared"},                // CSI
      {"a\xc2\x9b" "2Jb", "ab"},                          // C1 CSI
      {"a\xc2\x9d" "0;T\xc2\x9c" "b", "ab"},              // C1 OSC ended by C1 ST
      {"a\x1bP1$r\x1b\\b", "ab"},                        // DCS
      {"a\x1b(Bb", "ab"},                                 // charset designation
      {"tail\x1b]0;open", "tail"},                        // left open at the end
      {"\xe4\xb8\xad\x1b[2J\xe4\xb8\xad", "\xe4\xb8\xad\xe4\xb8\xad"},  // between wide characters
  };
  for (const Case& c : cases) {
    Buffer b(Rect{0, 0, 12, 1});
    b.set_string(0, 0, c.text, Style{});
    // The row is always twelve columns wide, so the blank filling is removed before the
    // comparison.
    std::string shown = to_lines(b)[0];
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    EXPECT_EQ(shown, c.shown) << c.text;
    // Measuring has to skip the same sequences as drawing, or columns laid out from the measured
    // width would not line up.
    EXPECT_EQ(kavro::platform::text::cells(c.text), kavro::platform::text::cells(c.shown)) << c.text;
  }
}

TEST(Buffer, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
  Buffer b(Rect{0, 0, 5, 1});
  b.set_string(0, 0, "\xe4\xb8\xad\xe6\x96\x87", Style{});  // two wide characters
  b.set_string(1, 0, "x", Style{});                         // right half of the first
  // The first character can no longer be shown whole, so its left cell turns into a blank. The
  // second one, in columns 2 and 3, is untouched.
  EXPECT_EQ(to_lines(b), (Lines{" x\xe6\x96\x87 "}));
  EXPECT_FALSE(b.cell(0, 0)->continuation);

  Buffer c(Rect{0, 0, 5, 1});
  c.set_string(0, 0, "\xe4\xb8\xad\xe6\x96\x87", Style{});
  c.set_string(2, 0, "y", Style{});  // left half of the second
  EXPECT_EQ(to_lines(c), (Lines{"\xe4\xb8\xady  "}));
  // The orphaned right half must become an ordinary blank; left as a continuation it would be
  // missing from the row, which would come out one column short.
  EXPECT_FALSE(c.cell(3, 0)->continuation);
}

TEST(Buffer, SetSymbolMeasuresItsWidth) {
  Buffer b(Rect{0, 0, 3, 1});
  b.set_symbol(0, 0, "\xe4\xb8\xad");
  EXPECT_TRUE(b.cell(1, 0)->continuation);
  b.set_symbol(2, 0, "\xe4\xb8\xad");  // no room for its right half
  // Column 2 is the last one, so the second wide symbol leaves a blank and not half a character.
  EXPECT_EQ(to_lines(b), (Lines{"\xe4\xb8\xad "}));
}

TEST(Buffer, StylesArePatches) {
  Buffer b(Rect{0, 0, 3, 1});
  b.set_style(Rect{0, 0, 3, 1}, Style{}.with_fg(Color::Red).bold());
  // The rectangle reaches past the buffer and is clipped. Only what the style sets is changed: the
  // blue background is added and bold removed, while the red foreground from the first call stays.
  b.set_style(Rect{1, 0, 5, 5}, Style{}.with_bg(Color::Blue).without(Modifier::BOLD));
  EXPECT_EQ(b.cell(0, 0)->fg, Color::Red);
  EXPECT_EQ(b.cell(0, 0)->modifier, Modifier::BOLD);
  EXPECT_EQ(b.cell(2, 0)->fg, Color::Red);
  EXPECT_EQ(b.cell(2, 0)->bg, Color::Blue);
  EXPECT_EQ(b.cell(2, 0)->modifier, Modifier::NONE);
  // A style mark is written only where the style changes, so the last two cells share one.
  EXPECT_EQ(to_styled_lines(b), (Lines{"{fg=red,+bold} {fg=red,bg=blue}  "}));
}

TEST(Buffer, StylePatchRules) {
  Style base = Style{}.with_fg(Color::Red).bold().without(Modifier::ITALIC);
  Style over = Style{}.with_bg(Color::indexed(42)).italic().without(Modifier::BOLD);
  // The later style wins for each attribute: italic moves from removed to added and bold from
  // added to removed, so neither ends up in both sets. The foreground, which the second style
  // leaves unset, is kept.
  Style s = base.patch(over);
  EXPECT_EQ(s.fg, Color::Red);
  EXPECT_EQ(s.bg, Color::indexed(42));
  EXPECT_EQ(s.add_modifier, Modifier::ITALIC);
  EXPECT_EQ(s.sub_modifier, Modifier::BOLD);
}

TEST(Buffer, DiffReportsOnlyChangedCells) {
  Buffer prev = Buffer::with_lines({"abcd", "efgh"});
  Buffer next = Buffer::with_lines({"abXd", "efgh"});
  next.cell(0, 1)->fg = Color::Green;
  auto updates = next.diff(prev);
  // Updates come row by row and from left to right. The second one has the same symbol as before
  // and is reported for its colour alone.
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].x, 2);
  EXPECT_EQ(updates[0].y, 0);
  EXPECT_EQ(updates[0].cell->symbol, "X");
  EXPECT_EQ(updates[1].x, 0);
  EXPECT_EQ(updates[1].y, 1);
  EXPECT_TRUE(next.diff(next).empty());
}

// One field of one cell changed: the diff writes that cell and only it, for every field
// and for colours that differ in a single component or in kind alone.
TEST(Buffer, DiffSeesEachFieldOfACell) {
  struct Case {
    const char* name;
    std::function<void(Cell&)> before;
    std::function<void(Cell&)> after;
  };
  const auto none = [](Cell&) {};
  // The two block symbols differ only in their last byte, and the indexed colour 7 differs from
  // rgb(7, 0, 0) only in kind, so a comparison that skips either would miss the change.
  const std::vector<Case> cases{
      {"symbol", none, [](Cell& c) { c.set_symbol("z"); }},
      {"symbol of several bytes", [](Cell& c) { c.set_symbol("▁"); }, [](Cell& c) { c.set_symbol("▂"); }},
      {"symbol longer", none, [](Cell& c) { c.set_symbol("b\u0301"); }},
      {"fg named", none, [](Cell& c) { c.fg = Color::Red; }},
      {"fg red component", [](Cell& c) { c.fg = Color::rgb(10, 20, 30); }, [](Cell& c) { c.fg = Color::rgb(11, 20, 30); }},
      {"fg green component", [](Cell& c) { c.fg = Color::rgb(10, 20, 30); }, [](Cell& c) { c.fg = Color::rgb(10, 21, 30); }},
      {"fg blue component", [](Cell& c) { c.fg = Color::rgb(10, 20, 30); }, [](Cell& c) { c.fg = Color::rgb(10, 20, 31); }},
      {"fg index against the same bytes as rgb", [](Cell& c) { c.fg = Color::indexed(7); }, [](Cell& c) { c.fg = Color::rgb(7, 0, 0); }},
      {"bg", none, [](Cell& c) { c.bg = Color::rgb(0, 0, 1); }},
      {"underline colour", none, [](Cell& c) { c.underline_color = Color::indexed(3); }},
      {"modifier", none, [](Cell& c) { c.modifier = Modifier::BOLD; }},
  };
  for (const Case& c : cases) {
    Buffer prev = Buffer::with_lines({"abcd"});
    c.before(*prev.cell(2, 0));
    // The copy is taken after the first change, so both grids start equal and the one update below
    // can only come from the second change.
    Buffer next = prev;
    EXPECT_TRUE(next.diff(prev).empty()) << c.name;
    c.after(*next.cell(2, 0));
    const auto updates = next.diff(prev);
    ASSERT_EQ(updates.size(), 1u) << c.name;
    EXPECT_EQ(updates[0].x, 2) << c.name;
  }
}

TEST(Buffer, DiffOfWideCharactersWritesLeadsOnly) {
  Buffer prev = Buffer::with_lines({"abcd"});
  Buffer next = Buffer::with_lines({"a\xe4\xb8\xad" "d"});
  auto updates = next.diff(prev);
  // Writing the wide character at column 1 covers column 2 on the terminal as well, so the
  // continuation cell gets no update of its own.
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].x, 1);
  // Going back, the cell behind the old wide character is written again.
  auto back = prev.diff(next);
  // Two narrow letters replace one wide character, so columns 1 and 2 both have to be written,
  // while "a" and "d" are still in place.
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].x, 1);
  EXPECT_EQ(back[1].x, 2);
}

TEST(Buffer, DiffAgainstAnotherAreaWritesEverything) {
  Buffer next = Buffer::with_lines({"ab"});
  next.cell(1, 0)->skip = true;
  // The empty buffer has another area, so there is nothing to compare cell by cell and both cells
  // would be due; the skip mark takes one away.
  auto updates = next.diff(Buffer{});
  ASSERT_EQ(updates.size(), 1u);  // skip cells are never written
}

TEST(Buffer, MergeGrowsAndLaysTheOtherOver) {
  Buffer a = Buffer::with_lines({"aa"});
  Buffer b(Rect{1, 1, 2, 1});
  b.set_string(1, 1, "bb", Style{});
  a.merge(b);
  // The new area is the smallest rectangle around both: columns 0 to 2 and rows 0 to 1. Cells that
  // neither buffer covered are blank.
  EXPECT_EQ(a.area(), (Rect{0, 0, 3, 2}));
  EXPECT_EQ(to_lines(a), (Lines{"aa ", " bb"}));
}

TEST(Buffer, ResetBlanksEveryCell) {
  Buffer b = Buffer::with_lines({"xy"});
  b.set_style(b.area(), Style{}.reversed());
  b.reset();
  // No style mark is left either, so reset clears the reversed modifier along with the letters.
  EXPECT_EQ(to_styled_lines(b), (Lines{"  "}));
}

TEST(Color, ParseAndFormat) {
  EXPECT_EQ(parse_color("red"), Color::Red);
  // Upper case, hyphens and underscores make no difference in names, and "grey" is taken as
  // "gray".
  EXPECT_EQ(parse_color("Light-Blue"), Color::LightBlue);
  EXPECT_EQ(parse_color("dark_grey"), Color::DarkGray);
  EXPECT_EQ(parse_color("#3C5A78"), Color::rgb(0x3C, 0x5A, 0x78));
  EXPECT_EQ(parse_color("200"), Color::indexed(200));
  // An index has to fit 0 to 255, and the hex form needs exactly six digits; anything else gives
  // nullopt and no nearest match.
  EXPECT_EQ(parse_color("256"), std::nullopt);
  EXPECT_EQ(parse_color("#12345"), std::nullopt);
  EXPECT_EQ(parse_color("mauve"), std::nullopt);
  // Output is in lower case and without separators, so a colour read as "Light-Blue" would not be
  // printed back in that spelling.
  EXPECT_EQ(to_string(Color::hex(0x6482AA)), "#6482aa");
  EXPECT_EQ(to_string(Color::indexed(7)), "7");
  EXPECT_EQ(to_string(Color::LightCyan), "lightcyan");
}

}  // namespace
