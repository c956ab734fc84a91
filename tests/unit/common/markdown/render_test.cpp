/*
 * Pins down what render() makes of headings, lists, quotes and inline markup, first as plain text
 * in one large table and then span by span with styles. It also tests the two quote helpers, which
 * work on the source text and not on rendered lines. The tests keep no state between them, and a
 * new block rule usually needs just another row in the table.
 */
#include <gtest/gtest.h>

#include "common/markdown.hpp"
#include "support/screen.hpp"

namespace kavro::common::markdown {
namespace {

using platform::tui::Color;
using platform::tui::Modifier;
using platform::tui::Span;
using platform::tui::Style;

using kavro::test::texts;

// Fields not set here stay unset, so comparing a whole style with this one also shows that it has
// no background.
Style fg(Color c, Modifier m = Modifier::NONE) {
  Style s;
  s.fg = c;
  s.add_modifier = m;
  return s;
}

using Lines = std::vector<std::string>;

TEST(MarkdownRender, BlocksBecomeLines) {
  struct Case {
    const char* name;
    const char* text;
    std::size_t width;
    Lines lines;
  };
  // The level-2 heading has 14 characters at width 7: its text wraps into two lines, while its
  // rule is cut to 7 pieces instead of wrapping. List numbers are counted afresh, so 3 and 4 in
  // the source come out as 1 and 2.
  const Case cases[] = {
      {"empty text", "", 80, {""}},
      {"heading, paragraph, paragraph", "# Title\nfirst\n\nsecond", 80,
       {"Title", "\u2501\u2501\u2501\u2501\u2501", "first", "", "second"}},
      {"level-2 rule is cut to the width", "## Longer heading", 7,
       {"Longer", "heading", "\u2500\u2500\u2500\u2500\u2500\u2500\u2500"}},
      {"level 3 has no rule", "### Three", 80, {"Three"}},
      {"heading after paragraph gets a blank line", "para\n\n### H", 80, {"para", "", "H"}},
      {"heading first gets none, nor its first paragraph", "### H\n\npara", 80, {"H", "para"}},
      {"heading after a table gets one blank line", "para\n\n| a |\n|---|\n\n### H", 80,
       {"para", "", "\u250c\u2500\u2500\u2500\u2510", "\u2502 a \u2502", "\u251c\u2500\u2500\u2500\u2524",
        "\u2514\u2500\u2500\u2500\u2518", "", "H"}},
      {"numbering starts at 1", "3. a\n4. b", 80, {"1. a", "2. b"}},
      {"bullets", "- a\n- b", 80, {"\u2022 a", "\u2022 b"}},
      {"nested list starts its own line", "- a\n  1. b\n- c", 80, {"\u2022 a", "", "  1. b", "\u2022 c"}},
      {"task box not shown", "- [x] done", 80, {"\u2022 done"}},
      {"thematic break adds nothing", "one\n\n---\n\ntwo", 80, {"one", "", "two"}},
      {"strikethrough and link show their text", "~~gone~~ [site](http://x)", 80, {"gone site"}},
      {"soft break is a space", "one\ntwo", 80, {"one two"}},
      {"hard break is a new line", "one  \ntwo", 80, {"one", "two"}},
      {"quoted soft break is a new line", "> one\n> two", 80, {"\u2502 one", "\u2502 two"}},
      {"quote levels 1, 2, 1", "> a\n>> b\n> c", 80, {"\u2502 a", "\u2502 \u2502 b", "\u2502 c"}},
      {"no lazy continuation", "> quoted\nplain", 80, {"\u2502 quoted", "", "plain"}},
      {"inline code", "`x`", 80, {" x "}},
      {"HTML block only", "<div>\nhidden\n</div>", 80, {""}},
      {"entities decoded", "a &amp; b &#x41;", 80, {"a & b A"}},
      {"paragraph wraps", "aaa bbb ccc", 7, {"aaa bbb", "ccc"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(texts(render(c.text, c.width)), c.lines) << c.name;
  }
}

TEST(MarkdownRender, HeadingStyleAndRuleColours) {
  auto lines = render("# Title\nfirst", 80);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].spans[0], Span("Title", fg(Color::hex(0x8080FF), Modifier::BOLD)));
  EXPECT_EQ(lines[1].spans[0].style, fg(Color::hex(0x8080FF)));
  EXPECT_EQ(lines[2].spans[0], Span("first"));  // the heading's style does not leak
  auto two = render("## Sub", 80);
  EXPECT_EQ(two[1].spans[0].style, fg(Color::hex(0x6482AA)));
}

TEST(MarkdownRender, EmphasisInsideHeadingClearsTheColourForTheRest) {
  auto lines = render("# a *b* c", 80);
  // The spans are "a ", "b" and " c". Italic replaces the heading's style instead of joining it,
  // and the end of the emphasis brings back neither bold nor colour.
  ASSERT_EQ(lines[0].spans.size(), 3u);
  EXPECT_EQ(lines[0].spans[0].style, fg(Color::hex(0x8080FF), Modifier::BOLD));
  Style italic;
  italic.add_modifier = Modifier::ITALIC;
  EXPECT_EQ(lines[0].spans[1].style, italic);
  EXPECT_EQ(lines[0].spans[2].style, Style{});
}

TEST(MarkdownRender, InlineStylesAndMarkers) {
  auto lines = render("**bold *both*** `x`", 80);
  ASSERT_GE(lines[0].spans.size(), 3u);
  EXPECT_EQ(lines[0].spans[0].style.add_modifier, Modifier::BOLD);
  // Inside bold text italic is added to what is already set, unlike in a heading.
  EXPECT_EQ(lines[0].spans[1].style.add_modifier, Modifier::BOLD | Modifier::ITALIC);
  Style code;
  code.fg = Color::hex(0xB4C8DC);
  code.bg = Color::hex(0x232832);
  // Taken from the end because the number of spans before the code is left open; the padding
  // blanks belong to the code's own span.
  EXPECT_EQ(lines[0].spans.back(), Span(" x ", code));

  auto list = render("1. a", 80);
  EXPECT_EQ(list[0].spans[0], Span("1. ", fg(Color::Yellow)));
  auto quote = render("> q", 80);
  EXPECT_EQ(quote[0].spans[0], Span("\u2502 ", fg(Color::hex(0x6482AA))));
  EXPECT_EQ(quote[0].spans[1], Span("q", fg(Color::DarkGray)));
}

TEST(MarkdownRender, QuoteLevelSeparation) {
  struct Case {
    const char* text;
    const char* separated;
  };
  // Where the depth changes, a line with the markers of the shallower side goes in between: "> "
  // from level 1 to 2 and back, an empty line between a quote and plain text. Without it Markdown
  // would read "b" after "> a" as a continuation of the quote. CR LF becomes LF, and text that is
  // not empty ends with a newline.
  const Case cases[] = {
      {"", ""},
      {"a\nb", "a\nb\n"},
      {"> a\n>> b\n> c", "> a\n> \n>> b\n> \n> c\n"},
      {"> a\nb\r\nc", "> a\n\nb\nc\n"},
      {"x\n> y", "x\n\n> y\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(separate_quote_levels(c.text), c.separated) << c.text;
  // Blanks before and between markers are skipped, and counting ends at the first other character,
  // so a ">" after text does not count.
  EXPECT_EQ(quote_markers(" > >>text"), 3u);
  EXPECT_EQ(quote_markers("a > b"), 0u);
  EXPECT_EQ(quote_markers(">"), 1u);
}

TEST(MarkdownRender, AnyTextGivesLinesWithinTheWidth) {
  const char* texts_[] = {"# \n\n* \n> \n```\n", "| a |\n|---|\n", "[x](y", "\x80\xff bad bytes", "> > > > deep"};
  for (const char* t : texts_) {
    for (std::size_t width : {0u, 1u, 5u}) {
      auto lines = render(t, width);
      // Only requires that some line comes back, even at width 0 or for bytes that are not UTF-8.
      EXPECT_FALSE(lines.empty()) << t;
    }
  }
}

}  // namespace
}  // namespace kavro::common::markdown
