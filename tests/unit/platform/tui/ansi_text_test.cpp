#include "platform/tui/ansi_text.hpp"

#include <gtest/gtest.h>

namespace kavro::platform::tui {
namespace {

TEST(AnsiText, StylesFollowTheSequences) {
  const auto text = text_from_ansi("\x1b[1;34mTitle\x1b[0m plain\n\x1b[38;5;202mo\x1b[48;2;1;2;3mx\x1b[39;49m.");
  ASSERT_TRUE(text);
  ASSERT_EQ(text->lines.size(), 2u);
  const Line& first = text->lines[0];
  ASSERT_EQ(first.spans.size(), 2u);
  EXPECT_EQ(first.spans[0].content, "Title");
  EXPECT_EQ(first.spans[0].style.fg, Color::named(ColorKind::Blue));
  EXPECT_TRUE((first.spans[0].style.add_modifier & Modifier::BOLD) == Modifier::BOLD);
  EXPECT_EQ(first.spans[1].content, " plain");
  EXPECT_EQ(first.spans[1].style, Style{});
  const Line& second = text->lines[1];
  ASSERT_EQ(second.spans.size(), 3u);
  EXPECT_EQ(second.spans[0].style.fg, Color::indexed(202));
  EXPECT_EQ(second.spans[1].style.bg, Color::rgb(1, 2, 3));
  EXPECT_EQ(second.spans[2].style, Style{});
}

TEST(AnsiText, LinesControlsAndOtherSequences) {
  struct Case {
    const char* in;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"a\r\nb\n", {"a", "b"}},                   // CRLF ends a line; no empty line after the last
      {"a\n\nb", {"a", "", "b"}},                 // an empty line in between stays
      {"\x1b[2J\x1b[Hx\x1b]0;title\x07y", {"xy"}},  // cursor moves and OSC titles dropped
      {"ab\tc", {"ab      c"}},                   // tab to the next multiple of 8
      {"a\x07\x08" "b", {"ab"}},                  // other control characters dropped
      {"a\x1b[", {"a"}},                          // a sequence cut at the end
      {"", {}},
  };
  for (const Case& c : cases) {
    const auto text = text_from_ansi(c.in);
    ASSERT_TRUE(text) << c.in;
    std::vector<std::string> got;
    for (const Line& line : text->lines) {
      std::string s;
      for (const Span& span : line.spans) s += span.content;
      got.push_back(s);
    }
    EXPECT_EQ(got, c.lines) << c.in;
  }
}

TEST(AnsiText, InvalidUtf8IsRefusedAndStrippedTextStaysReadable) {
  EXPECT_FALSE(text_from_ansi("\x1b[31mbad \xff byte"));
  EXPECT_EQ(strip_ansi_text("\x1b[31mbad \xff byte\x1b[0m\n"), "bad \xEF\xBF\xBD byte\n");
}

}  // namespace
}  // namespace kavro::platform::tui
