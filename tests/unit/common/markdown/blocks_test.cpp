/*
 * Checks how render() lays out Markdown tables and code blocks as styled terminal lines. Each test
 * passes a small document and a width, then looks at the result either through texts(), which
 * leaves just the characters to compare, or through the spans where the split into pieces, the
 * colours or the modifiers matter. The tests share no state, so each can run alone.
 */
#include <gtest/gtest.h>

#include "common/markdown.hpp"
#include "platform/text/utf8.hpp"
#include "support/screen.hpp"

namespace kavro::common::markdown {
namespace {

using platform::tui::Color;
using platform::tui::Modifier;
using platform::tui::Span;
using platform::tui::Style;

using kavro::test::texts;

using Lines = std::vector<std::string>;

TEST(MarkdownTables, LaidOutInBoxDrawnColumns) {
  struct Case {
    const char* name;
    const char* text;
    std::size_t width;
    Lines lines;
  };
  // In the narrowed case the cells want 4 and 28 characters, but the table may take only 30. Three
  // borders and a blank on both sides of each cell use 7, and the remaining 23 are shared as 3 and
  // 20. "Name" shrinks to "Na…" and the description to "a long description …", with the ellipsis
  // counted inside the column.
  const Case cases[] = {
      {"two columns", "| a | b |\n|---|:-:|\n| 1 | 2 |", 80,
       {"\u250c\u2500\u2500\u2500\u252c\u2500\u2500\u2500\u2510", "\u2502 a \u2502 b \u2502",
        "\u251c\u2500\u2500\u2500\u253c\u2500\u2500\u2500\u2524", "\u2502 1 \u2502 2 \u2502",
        "\u2514\u2500\u2500\u2500\u2534\u2500\u2500\u2500\u2518"}},
      {"narrowed to the width", "| Name | Description |\n|---|---|\n| x | a long description text here |", 30,
       {"\u250c\u2500\u2500\u2500\u2500\u2500\u252c" + std::string() + "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2510",
        "\u2502 Na\u2026 \u2502 Description          \u2502",
        "\u251c\u2500\u2500\u2500\u2500\u2500\u253c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2524",
        "\u2502 x   \u2502 a long description \u2026 \u2502",
        "\u2514\u2500\u2500\u2500\u2500\u2500\u2534\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2518"}},
      {"extra cells dropped, missing cells empty", "| a | b |\n|---|---|\n| 1 | 2 | 3 |\n| 4 |", 80,
       {"\u250c\u2500\u2500\u2500\u252c\u2500\u2500\u2500\u2510", "\u2502 a \u2502 b \u2502",
        "\u251c\u2500\u2500\u2500\u253c\u2500\u2500\u2500\u2524", "\u2502 1 \u2502 2 \u2502", "\u2502 4 \u2502   \u2502",
        "\u2514\u2500\u2500\u2500\u2534\u2500\u2500\u2500\u2518"}},
      {"formatting in cells is plain", "| **b** | `c` |\n|---|---|", 80,
       {"\u250c\u2500\u2500\u2500\u252c\u2500\u2500\u2500\u2510", "\u2502 b \u2502 c \u2502",
        "\u251c\u2500\u2500\u2500\u253c\u2500\u2500\u2500\u2524", "\u2514\u2500\u2500\u2500\u2534\u2500\u2500\u2500\u2518"}},
  };
  for (const Case& c : cases) {
    auto lines = texts(render(c.text, c.width));
    EXPECT_EQ(lines, c.lines) << c.name;
    // Counted in characters because a box-drawing piece is three bytes in UTF-8: the byte length
    // of a border would exceed a width that it fits.
    for (const auto& line : lines) EXPECT_LE(platform::text::char_count(line), c.width) << c.name;
  }
}

TEST(MarkdownTables, SpansAndStyles) {
  // The seven lines are paragraph, blank, top border, head, rule, row and bottom border; the
  // indices below follow that order.
  auto lines = render("para\n\n| a | b |\n|---|---|\n| 1 | 2 |", 80);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_TRUE(lines[1].spans.empty());  // the table's blank line after the paragraph
  EXPECT_EQ(lines[2].spans.size(), 5u);  // every border piece is its own span
  Style border;
  border.fg = Color::hex(0x6482AA);
  EXPECT_EQ(lines[2].spans[0], Span("\u250c", border));
  Style head;
  head.fg = Color::Yellow;
  head.add_modifier = Modifier::BOLD;
  // A cell's text is span 2, since the border and the padding before it are spans of their own.
  EXPECT_EQ(lines[3].spans[2], Span("a", head));
  EXPECT_EQ(lines[5].spans[2], Span("1"));
}

TEST(MarkdownCodeBlocks, FilledToTheWidthOnTheDarkBackground) {
  Style fill;
  fill.bg = Color::hex(0x141419);
  // An empty fence adds nothing; one empty line gives the newline and its filling.
  EXPECT_EQ(texts(render("```\n```", 10)), (Lines{""}));
  auto one = render("```\n\n```", 10);
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(one[0].spans.size(), 2u);
  EXPECT_EQ(one[0].spans[0].content, "\n");
  EXPECT_EQ(one[0].spans[0].style.bg, Color::hex(0x141419));
  // The newline counts as one character of the width, so 9 blanks fill the line to 10.
  EXPECT_EQ(one[0].spans[1], Span(std::string(9, ' '), fill));

  // An unknown language (a second word in the info string) is plain text.
  auto plain = render("```python extra\nx = 1\n```", 12);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].spans[0].content, "x = 1\n");
  EXPECT_EQ(plain[0].spans[0].style.fg, Color::hex(0xc0c5ce));
  // The code with its newline is 6 characters, so 6 blanks bring the line to 12.
  EXPECT_EQ(plain[0].spans.back(), Span(std::string(6, ' '), fill));

  // A line longer than the width gets no filling and is wrapped like any other.
  auto wide = render("    abc def", 4);
  EXPECT_EQ(texts(wide), (Lines{"abc", "def"}));
}

TEST(MarkdownCodeBlocks, KnownLanguageIsHighlighted) {
  auto lines = render("```py\n# note\nx = 'a'\n```", 40);
  ASSERT_EQ(lines.size(), 2u);
  // The newline is not part of this span, whereas the unhighlighted code above keeps its text and
  // newline in one.
  EXPECT_EQ(lines[0].spans[0].content, "# note");
  EXPECT_EQ(lines[0].spans[0].style.fg, Color::hex(0x65737e));  // comment
  bool green = false;
  // Accepts a match in whichever span holds the letter, so the test does not depend on how the
  // highlighter splits the quotes from it.
  for (const Span& span : lines[1].spans) green = green || (span.content.find('a') != std::string::npos &&
                                                            span.style.fg == Color::hex(0xa3be8c));
  EXPECT_TRUE(green) << "the string should be in the string colour";
}

}  // namespace
}  // namespace kavro::common::markdown
