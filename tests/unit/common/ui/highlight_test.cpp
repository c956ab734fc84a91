/*
 * Colours source text by a syntax chosen from its path or first line, and checks both ways of
 * doing it. highlight_text does the whole text in one call and serves as the reference; CodeLines
 * colours some lines in its constructor and the rest on a worker, and must end with equal lines.
 * Until settle returns, only the text of a CodeLines line can be relied on, not its colours.
 */
#include <gtest/gtest.h>

#include "common/ui/highlight.hpp"

namespace kavro::common::ui {
namespace {

using platform::tui::Color;

// Joins the spans of each line, so a test can compare text without depending on where the
// highlighter splits it.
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
    std::optional<std::string> syntax;
    std::vector<std::string> lines;
  };
  // A missing syntax does not stop the splitting: those rows still expect their lines. A final
  // line feed ends the last line instead of starting another, and one blank line at the very end
  // is dropped as well, so "a\n\n" gives one line while "a\n\nb\n" gives three.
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
  // An assertion, not an expectation, because the checks below index the first line.
  ASSERT_EQ(h.lines.size(), 1u);
  EXPECT_EQ(h.lines[0].style.bg, Color::hex(0x141419));
  // The line itself carries only the background; each span brings its own foreground.
  EXPECT_FALSE(h.lines[0].style.fg.has_value());
  bool comment = false;
  for (const auto& span : h.lines[0].spans) {
    EXPECT_EQ(span.style.bg, Color::hex(0x141419));
    EXPECT_TRUE(span.style.fg.has_value());
    // True only if a single span holds exactly "# c" in the comment colour; a comment split over
    // spans would not count here.
    comment = comment || (span.content == "# c" && span.style.fg == Color::hex(0x65737e));
  }
  EXPECT_TRUE(comment);
}

// A comment is coloured as one, in every language offered: each case is a small source
// whose comment text must come out in the theme's comment colour, whole. (C++'s line
// comments came out as code: the rule's end pattern did not compile, and the rule was
// left out.)
TEST(HighlightText, CommentsInEveryLanguage) {
  struct Case {
    const char* path;
    const char* text;
    const char* comment;  // a piece of the comment, wholly in the comment colour
  };
  const Case cases[] = {
      {"a.cpp", "#include <cstdio>\n\n// Entry point of the front end.\nint main() {}\n", "Entry point of the front end."},
      {"a.cpp", "int x = 1;  // trailing note\n", "trailing note"},
      {"a.cpp", "/// documented\nint y;\n", "documented"},
      {"a.cpp", "/* block note */ int z;\n", "block note"},
      {"a.hpp", "#pragma once\n// header note\n", "header note"},
      {"a.c", "// c note\nint main(void) { return 0; }\n", "c note"},
      {"a.go", "package main\n// go note\nfunc main() {}\n", "go note"},
      {"a.rs", "// rust note\nfn main() {}\n", "rust note"},
      {"a.js", "// js note\nconst a = 1;\n", "js note"},
      {"a.ts", "// ts note\nconst a: number = 1;\n", "ts note"},
      {"a.jsonc", "{\n  // jsonc note\n  \"a\": 1\n}\n", "jsonc note"},
      {"a.css", "/* css note */\na { color: red; }\n", "css note"},
      {"a.py", "# py note\nx = 1\n", "py note"},
      {"a.r", "# r note\nx <- 1\n", "r note"},
      {"a.jl", "# julia note\nx = 1\n", "julia note"},
      {"a.sh", "# sh note\necho hi\n", "sh note"},
      {"a.sql", "-- sql note\nSELECT 1;\n", "sql note"},
      {"a.toml", "# toml note\na = 1\n", "toml note"},
      {"a.yaml", "# yaml note\na: 1\n", "yaml note"},
      {"a.ini", "; ini note\n[s]\na=1\n", "ini note"},
      {"Makefile", "# make note\nall:\n\techo\n", "make note"},
      {"a.html", "<!-- html note -->\n<p>x</p>\n", "html note"},
      {"a.xml", "<?xml version=\"1.0\"?>\n<!-- xml note -->\n<a/>\n", "xml note"},
  };
  const Color comment = Color::hex(0x65737e);
  for (const Case& c : cases) {
    const HighlightedText h = highlight_text(c.text, c.path);
    // Stops the whole test at the first path without a syntax.
    ASSERT_TRUE(h.syntax.has_value()) << c.path;
    bool found = false;
    for (const auto& line : h.lines) {
      std::string text;
      // For each span, the byte offset in the joined line where it starts, with its foreground. A
      // comment may be split over several spans, so its text is searched in the joined line and
      // the offsets lead back to the spans it touches.
      std::vector<std::pair<std::size_t, std::optional<Color>>> starts;
      for (const auto& span : line.spans) {
        starts.emplace_back(text.size(), span.style.fg);
        text += span.content;
      }
      const std::size_t at = text.find(c.comment);
      if (at == std::string::npos) continue;
      found = true;
      const std::size_t end = at + std::string_view(c.comment).size();
      for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t from = starts[i].first;
        // A span ends where the next one starts, and the last one at the end of the line.
        const std::size_t to = i + 1 < starts.size() ? starts[i + 1].first : text.size();
        // Skips spans that only touch the comment text at an edge. In "int x = 1;  // trailing
        // note" the text covers bytes 15 to 28, so a span ending at 15 is not checked, while one
        // covering 12 to 28 is.
        if (to <= at || from >= end) continue;
        EXPECT_EQ(starts[i].second, comment) << c.path << ": \"" << text.substr(from, to - from) << "\" in " << text;
      }
    }
    // Without this, a comment text that appears in no line would pass with nothing checked.
    EXPECT_TRUE(found) << c.path;
  }
}

TEST(HighlightText, InvalidUtf8LineIsEmptyAndTheRestGoesOn) {
  // The bad line stays as an empty one, so the lines after it keep their numbers.
  HighlightedText h = highlight_text("a = 1\n\xff\xfe\nb = 2\n", "f.py");
  ASSERT_EQ(texts(h), (std::vector<std::string>{"a = 1", "", "b = 2"}));
}

// Lines coloured on the side end up as the whole text highlighted at once, whatever
// part was coloured before the constructor returned; before that, each shows its text.
TEST(CodeLines, SettledLinesEqualTheWholeTextHighlightedAtOnce) {
  // 600 lines in which each block comment opens on one line and closes on the next. With 1 or 3
  // lines coloured first, the hand-over falls inside an open comment, and the worker has to
  // continue from that state to get the next line right.
  std::string long_cpp;
  for (int i = 0; i < 300; ++i)
    long_cpp += "/* a comment\n   over lines */ int v" + std::to_string(i) + " = \"s\";  // " + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::string text;
    const char* path;
  };
  const Case cases[] = {
      {"state carried over the hand-over line", long_cpp, "a.cpp"},
      {"no final line feed", "def f():\n    '''doc\n    string'''\n    return 1", "f.py"},
      {"blank last line dropped", "a\n\n", "f.txt"},
      {"carriage returns", "{\"a\": 1}\r\n[2]\r\n", "x.json"},
      {"a line that is not UTF-8 shows blank", "x = 1\n\xff\xfe\ny = 2\n", "g.py"},
      {"empty", "", "e.py"},
  };
  // How many lines the constructor colours itself: 0 leaves them all to the worker, and npos is
  // more than a text can have.
  const std::size_t at_once[] = {0, 1, 3, CodeLines::kFirstLines, std::string_view::npos};
  for (const Case& c : cases) {
    const HighlightedText whole = highlight_text(c.text, c.path);
    for (const std::size_t first : at_once) {
      CodeLines code(c.text, c.path, first);
      EXPECT_EQ(code.syntax(), whole.syntax) << c.name;
      // Must hold before the loops, which use one index for both sets of lines.
      ASSERT_EQ(code.size(), whole.lines.size()) << c.name;
      for (std::size_t i = 0; i < code.size(); ++i) {
        std::string shown;
        for (const auto& span : code.line(i).spans) shown += span.content;
        std::string expected;
        for (const auto& span : whole.lines[i].spans) expected += span.content;
        // Compares text only, since the worker may or may not have reached this line yet.
        EXPECT_EQ(shown, expected) << c.name << " line " << i << " before settling";
      }
      // From here on the result no longer depends on timing, so styles can be compared too.
      code.settle();
      EXPECT_TRUE(code.settled()) << c.name;
      for (std::size_t i = 0; i < code.size(); ++i) {
        EXPECT_TRUE(code.coloured(i));
        EXPECT_EQ(code.line(i), whole.lines[i]) << c.name << " line " << i << " from " << first;
      }
    }
  }
}

TEST(CodeLines, ColoursAFirstScreenAtOnceAndStopsWithItsOwner) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "x" + std::to_string(i) + " = [" + std::to_string(i) + "]\n";
  CodeLines code(text, "big.py", 10);
  // Checked without settling: these ten lines must be coloured by the constructor itself.
  for (std::size_t i = 0; i < 10; ++i) EXPECT_TRUE(code.coloured(i)) << i;
  // Line text is available at once, even far beyond the coloured part.
  EXPECT_EQ(code.text(4999), "x4999 = [4999]");
  // Replaced while its worker may still run: the worker stops before its lines go.
  CodeLines other(text, "big.py", 0);
  other = CodeLines(text, "other.py", 0);
  EXPECT_EQ(other.size(), 5000u);
}

}  // namespace
}  // namespace kavro::common::ui
