/*
 * Runs highlight_text on short sources and checks the syntax it picks, where it cuts lines and
 * which colours the spans carry. The texts helper joins the spans of each line, so the line cases
 * hold however a line is split into spans.
 */
#include <gtest/gtest.h>

#include "ui/highlight.hpp"

namespace kavro::ui {
namespace {

using platform::tui::Color;

std::vector<std::string> texts(const HighlightedText& h) {
  std::vector<std::string> out;
  for (const auto& line : h.lines) {
    std::string text;
    for (const auto& span : line.spans) text += span.content;
    out.push_back(text);
  }
  return out;
}

TEST(HighlightText, ChoosesTheSyntaxAndCutsLines) {
  struct Case {
    const char* name;
    const char* text;
    const char* path;
    // A nullopt means that no syntax was chosen; the text must still come back cut into lines.
    std::optional<std::string> syntax;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty text, known extension", "", "a/b.py", "Python", {}},
      {"empty text, unknown extension", "", "notes.unknown", std::nullopt, {}},
      {"extension, case ignored", "{}\n", "DATA.JSON", "JSON", {"{}"}},
      {"whole file name", "all:\n\techo\n", "src/Makefile", "Makefile", {"all:", "\techo"}},
      {"first line names an interpreter", "#!/usr/bin/env python3\nx = 1\n", "bin/tool", "Python",
       {"#!/usr/bin/env python3", "x = 1"}},
      {"a dot file has no extension", "x\n", ".py", std::nullopt, {"x"}},
      {"inner empty line kept", "a\n\nb\n", "f.txt", std::nullopt, {"a", "", "b"}},
      {"one letter and two line feeds", "a\n\n", "f", std::nullopt, {"a"}},
      {"no final line feed keeps the last line", "a\nb", "f", std::nullopt, {"a", "b"}},
      {"carriage returns dropped", "a\r\nb\r\n", "f", std::nullopt, {"a", "b"}},
  };
  for (const Case& c : cases) {
    HighlightedText h = highlight_text(c.text, c.path);
    EXPECT_EQ(h.syntax, c.syntax) << c.name;
    EXPECT_EQ(texts(h), c.lines) << c.name;
  }
}

TEST(HighlightText, StylesOnTheCodeBackground) {
  HighlightedText h = highlight_text("x = 'a'  # c\n", "f.py");
  // Stops the test here if the count is wrong, because lines[0] is read below.
  ASSERT_EQ(h.lines.size(), 1u);
  EXPECT_EQ(h.lines[0].style.bg, Color::hex(0x141419));
  EXPECT_FALSE(h.lines[0].style.fg.has_value());
  bool comment = false;
  for (const auto& span : h.lines[0].spans) {
    EXPECT_EQ(span.style.bg, Color::hex(0x141419));
    EXPECT_TRUE(span.style.fg.has_value());
    // Both parts must hold for one span: the comment has to be a span of its own, without the
    // spaces before it, and in the comment colour.
    comment = comment || (span.content == "# c" && span.style.fg == Color::hex(0x65737e));
  }
  EXPECT_TRUE(comment);
}

// The bytes 0xff and 0xfe never occur in valid UTF-8. The bad line stays as an empty one, so "b =
// 2" is still the third line.
TEST(HighlightText, InvalidUtf8LineIsEmptyAndTheRestGoesOn) {
  HighlightedText h = highlight_text("a = 1\n\xff\xfe\nb = 2\n", "f.py");
  ASSERT_EQ(texts(h), (std::vector<std::string>{"a = 1", "", "b = 2"}));
}

}  // namespace
}  // namespace kavro::ui
