#include <gtest/gtest.h>

#include "common/markdown.hpp"
#include "support/screen.hpp"

namespace kavro::common::markdown {
namespace {

using platform::tui::Color;
using platform::tui::Span;
using platform::tui::Style;

using kavro::test::texts;

Style gutter_style() {
  Style s;
  s.fg = Color::hex(0x6482AA);
  return s;
}

TEST(MarkdownWrapSpans, CutsLinesWordByWordAndLongWordsByLimit) {
  struct Case {
    const char* text;
    std::size_t limit;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"hello world", 5, {"hello", "world"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"ab cdefghij", 4, {"ab", "cdef", "ghij"}},
      {"ab cdefghi xy", 4, {"ab", "cdef", "ghi", "xy"}},
      {"  spaced   out  ", 20, {"spaced out"}},
      {"\u00e9t\u00e9 \u00e9t\u00e9", 4, {"\u00e9t\u00e9", "\u00e9t\u00e9"}},  // characters, not bytes
      {"   ", 2, {""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(texts(wrap_spans(Line(c.text), c.limit)), c.lines) << c.text;
  }
}

TEST(MarkdownWrapSpans, InsertedSpacesKeepTheSpanStyleWithoutBackground) {
  Style code;
  code.fg = Color::hex(0xB4C8DC);
  code.bg = Color::hex(0x232832);
  Line line(std::vector<Span>{Span("a b", code), Span("c")});
  auto out = wrap_spans(line, std::nullopt);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].spans.size(), 5u);  // a, " ", b, " ", c: one space also where the text had none
  Style space = code;
  space.bg.reset();
  EXPECT_EQ(out[0].spans[1], Span(" ", space));
  EXPECT_EQ(out[0].spans[2], Span("b", code));
  EXPECT_EQ(out[0].spans[3], Span(" "));  // the style of the span whose word follows
  EXPECT_EQ(out[0].spans[4], Span("c"));
}

TEST(MarkdownWrapLines, LinesThatFitStayUnchanged) {
  Line exact(std::vector<Span>{Span("ab  "), Span("  cd")});  // 8 characters, blanks kept
  auto out = wrap_lines({exact}, 8);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], exact);
  // Too wide and only white space: one empty line.
  auto blank = wrap_lines({Line("          ")}, 4);
  ASSERT_EQ(blank.size(), 1u);
  EXPECT_TRUE(blank[0].spans.empty());
}

TEST(MarkdownWrapLines, QuoteGutterRepeatsOnContinuationLines) {
  Line quoted(std::vector<Span>{Span("\u2502 ", gutter_style()), Span("aaa bbb ccc ddd eee")});
  auto out = wrap_lines({quoted}, 10);
  EXPECT_EQ(texts(out), (std::vector<std::string>{"\u2502 aaa bbb", "\u2502 ccc ddd", "\u2502 eee"}));
  // The first line's gutter is the word "│" plus an inserted space; later lines get a gutter span.
  EXPECT_EQ(out[0].spans[0].content, "\u2502");
  EXPECT_EQ(out[1].spans[0], Span("\u2502 ", gutter_style()));
  EXPECT_EQ(out[2].spans[0], Span("\u2502 ", gutter_style()));
}

TEST(MarkdownWrapLines, DeepGutterLeavesNoRoomAndStillEnds) {
  // Two levels take the whole width of 4: a continuation that is still too wide is wrapped
  // again without a limit, its first line as it comes.
  Line quoted(std::vector<Span>{Span("\u2502 \u2502 ", gutter_style()), Span("word another")});
  auto out = wrap_lines({quoted}, 4);
  EXPECT_EQ(texts(out), (std::vector<std::string>{"\u2502 \u2502", "\u2502 \u2502 word", "\u2502 \u2502 anot",
                                         "\u2502 \u2502 her"}));
}

TEST(MarkdownWrapLines, WidthZeroIsReadAsOne) {
  EXPECT_EQ(texts(wrap_lines({Line("ab")}, 0)), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace kavro::common::markdown
