#include "common/ui/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/width.hpp"

namespace kavro::common::ui {
namespace {

using platform::tui::Color;
using platform::tui::Span;
using platform::tui::Style;

TEST(CompactCount, Table) {
  struct Case {
    std::uint64_t count;
    const char* text;
  };
  for (auto [count, text] : std::vector<Case>{
           {0, "-"},          {1, "1"},           {999, "999"},          {1000, "1k"},
           {1049, "1k"},      {1050, "1.1k"},     {1250, "1.2k"},        {1350, "1.4k"},
           {10'000, "10k"},   {12'345, "12.3k"},  {99'950, "100k"},      {99'999, "100k"},
           {100'000, "100k"}, {123'456, "123k"},  {999'999, "999k"},     {1'000'000, "1M"},
           {1'050'000, "1.1M"}, {1'250'000, "1.2M"}, {999'999'999, "1000M"}, {20'000'000'000ULL, "20000M"},
       }) {
    EXPECT_EQ(compact_count(count), text) << count;
  }
}

// The unit is chosen after rounding: a size just under the next unit reads as that unit.
TEST(HumanSize, Table) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  for (auto [bytes, text] : std::vector<Case>{
           {0, "0B"},                    {1023, "1023B"},          {1024, "1.0K"},          {1536, "1.5K"},
           {1'048'473, "1023.9K"},       {1'048'524, "1023.9K"},   {1'048'525, "1.0M"},     {1'048'574, "1.0M"},
           {1'048'576, "1.0M"},          {1'073'741'823, "1.0G"},  {5'368'709'120, "5.0G"},
           {1'099'511'627'776ULL, "1024.0G"},
       }) {
    EXPECT_EQ(human_size(bytes), text) << bytes;
  }
}

TEST(Counted, OneTakesTheSingular) {
  EXPECT_EQ(counted(0, "comment", "comments"), "0 comments");
  EXPECT_EQ(counted(1, "comment", "comments"), "1 comment");
  EXPECT_EQ(counted(2, "selected target", "selected targets"), "2 selected targets");
}

TEST(TruncateChars, Table) {
  struct Case {
    const char* text;
    std::size_t n;
    const char* out;
  };
  for (auto [text, n, out] : std::vector<Case>{
           {"abcde", 5, "abcde"},
           {"abcde", 6, "abcde"},
           {"abcde", 4, "abc\u2026"},
           {"abcde", 1, "\u2026"},
           {"abcde", 0, ""},
           {"", 0, ""},
           {"", 3, ""},
           {"\u00e9\u00e9\u00e9", 2, "\u00e9\u2026"},
           {"\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u00e9"},
           {"\u4e2d\u6587\u5b57", 2, "\u4e2d\u2026"},  // wide characters count as one
       }) {
    EXPECT_EQ(truncate_chars(text, n), out) << text << " " << n;
  }
}

// Cut by display cells after the text is made terminal-safe: a wide character counts
// two, a combining mark stays on its base, a removed control character or escape
// sequence counts nothing, and the result never passes the width.
TEST(CutToCells, Table) {
  struct Case {
    const char* text;
    std::size_t width;
    const char* out;
  };
  for (auto [text, width, out] : std::vector<Case>{
           {"abcdef", 6, "abcdef"},
           {"abcdef", 4, "abc\u2026"},
           {"abcdef", 1, "\u2026"},
           {"abcdef", 0, ""},
           {"\u65e5\u672c\u8a9e", 6, "\u65e5\u672c\u8a9e"},
           {"\u65e5\u672c\u8a9e", 5, "\u65e5\u672c\u2026"},
           {"\u65e5\u672c\u8a9e", 4, "\u65e5\u2026"},  // the second would pass the width: 3 cells
           {"e\u0301e\u0301e\u0301", 3, "e\u0301e\u0301e\u0301"},
           {"e\u0301e\u0301e\u0301", 2, "e\u0301\u2026"},
           {"ab\x1b[31mcd", 4, "abcd"},
           {"ab\x1b]0;title\x07" "cdef", 5, "abcd\u2026"},
           {"a\x07" "b\x7f", 2, "ab"},
           {"a\u202eb", 2, "ab"},
           {"a\tb", 3, "a b"},
       }) {
    const std::string got = cut_to_cells(text, width);
    EXPECT_EQ(got, out) << text << " " << width;
    EXPECT_LE(platform::text::cells(got), width) << text << " " << width;
    // As a table cell: the same text, then blanks to exactly the width.
    const std::string cell = pad_cells(text, width);
    EXPECT_TRUE(cell.starts_with(got)) << text << " " << width;
    EXPECT_EQ(platform::text::cells(cell), width) << text << " " << width;
    // A text that fits measures what it shows.
    if (width > 0 && !got.ends_with("\u2026")) EXPECT_EQ(safe_cells(text), platform::text::cells(got)) << text;
  }
}

// A table cell is exactly its width in display cells, whatever the text holds.
TEST(PadCells, ExactWidthOnEitherSide) {
  struct Case {
    const char* text;
    std::size_t width;
    bool right;
    const char* out;
  };
  for (auto [text, width, right, out] : std::vector<Case>{
           {"ab", 4, false, "ab  "},
           {"ab", 4, true, "  ab"},
           {"\u65e5\u672c", 5, false, "\u65e5\u672c "},
           {"\u65e5\u672c\u8a9e", 4, true, " \u65e5\u2026"},  // the cut leaves a cell before it
           {"e\u0301x", 3, true, " e\u0301x"},
           {"a\x1b[1mb", 3, false, "ab "},
           {"abcdef", 4, false, "abc\u2026"},
           {"ab", 0, false, ""},
       }) {
    const std::string got = pad_cells(text, width, right);
    EXPECT_EQ(got, out) << text << " " << width;
    EXPECT_EQ(platform::text::cells(got), width) << text << " " << width;
  }
}

TEST(FitSpans, ExactWidth) {
  Style red;
  red.fg = Color::Red;
  Style fill;
  fill.bg = Color::Blue;

  EXPECT_TRUE(fit_spans({Span("abc"), Span("defg")}, 0, fill).empty());

  auto cut = fit_spans({Span("abc", red), Span("defg")}, 5, fill);
  EXPECT_EQ(cut, (std::vector<Span>{Span("abc", red), Span("de")}));

  auto padded = fit_spans({Span("abc"), Span("defg", red)}, 10, fill);
  EXPECT_EQ(padded, (std::vector<Span>{Span("abc"), Span("defg", red), Span("   ", fill)}));

  // Empty spans are dropped; spans after the width is used up too.
  auto dropped = fit_spans({Span(""), Span("ab"), Span("cd"), Span("ef")}, 3, fill);
  EXPECT_EQ(dropped, (std::vector<Span>{Span("ab"), Span("c")}));

  // Characters, not bytes.
  auto wide = fit_spans({Span("\u00e9\u00e9\u00e9")}, 2, fill);
  EXPECT_EQ(wide, (std::vector<Span>{Span("\u00e9\u00e9")}));

  EXPECT_EQ(fit_spans({}, 2, fill), (std::vector<Span>{Span("  ", fill)}));
}

TEST(SliceColumns, Table) {
  EXPECT_EQ(slice_columns("hello world", 6, 5), "world");
  EXPECT_EQ(slice_columns("hello world", 6, 50), "world");
  EXPECT_EQ(slice_columns("hello", 5, 3), "");
  EXPECT_EQ(slice_columns("hello", 9, 3), "");
  EXPECT_EQ(slice_columns("hello", 0, 0), "");
  EXPECT_EQ(slice_columns("\u00e9a\u00e9b", 1, 2), "a\u00e9");
}

TEST(CollapseWhitespace, Table) {
  EXPECT_EQ(collapse_whitespace("  a\tb\n\nc   d  "), "a b c d");
  EXPECT_EQ(collapse_whitespace(" \t\r\n"), "");
  EXPECT_EQ(collapse_whitespace(""), "");
  EXPECT_EQ(collapse_whitespace("x\u3000\u00a0y"), "x y");
  EXPECT_EQ(collapse_whitespace("one"), "one");
}

// The three ways a text too long for its room is cut, each within the width and each
// showing the cut with "…".
TEST(CutShapes, Table) {
  struct Case {
    std::string (*cut)(std::string_view, std::size_t);
    const char* text;
    std::size_t width;
    const char* out;
  };
  for (auto [cut, text, width, out] : std::vector<Case>{
           // Prose ends at a whole word.
           {cut_at_word, "Git content arrives", 19, "Git content arrives"},
           {cut_at_word, "Git content arrives", 16, "Git content\u2026"},
           {cut_at_word, "Git content arrives", 12, "Git content\u2026"},
           {cut_at_word, "Git content arrives", 11, "Git\u2026"},
           {cut_at_word, "first; branches", 12, "first\u2026"},
           {cut_at_word, "Unbreakable", 6, "Unbre\u2026"},
           {cut_at_word, "\u65e5\u672c \u8a9e\u8a9e", 6, "\u65e5\u672c\u2026"},
           {cut_at_word, "a\x1b[31m b c", 4, "a b\u2026"},
           {cut_at_word, "anything", 0, ""},
           // A path keeps its end.
           {cut_path_left, "SPACE  @demo/notebooks:/notes", 29, "SPACE  @demo/notebooks:/notes"},
           {cut_path_left, "SPACE  @demo/notebooks:/notes", 24, "\u2026 @demo/notebooks:/notes"},
           {cut_path_left, "/tmp/\u65e5\u672c/x", 5, "\u2026\u672c/x"},
           {cut_path_left, "/tmp/\u65e5\u672c/x", 4, "\u2026/x"},
           {cut_path_left, "/abc", 1, "\u2026"},
           // A name keeps both ends.
           {cut_middle, "abcdefghij", 10, "abcdefghij"},
           {cut_middle, "abcdefghij", 7, "abc\u2026hij"},
           {cut_middle, "abcdefghij", 6, "abc\u2026ij"},
           {cut_middle, "abcdefghij", 2, "a\u2026"},
           {cut_middle, "abcdefghij", 1, "\u2026"},
       }) {
    const std::string got = cut(text, width);
    EXPECT_EQ(got, out) << text << " " << width;
    EXPECT_LE(platform::text::cells(got), width) << text << " " << width;
  }
}

TEST(FitHints, DropsWholeHints) {
  const std::vector<std::string> hints{"Enter send", "Tab focus", "Esc close"};
  struct Case {
    std::size_t width;
    bool keep_last;
    const char* out;
  };
  for (auto [width, keep_last, out] : std::vector<Case>{
           {50, false, "Enter send · Tab focus · Esc close"},
           {34, false, "Enter send · Tab focus · Esc close"},
           {33, false, "Enter send · Tab focus"},
           {33, true, "Enter send · Esc close"},
           {21, true, "Esc close"},
           {9, true, "Esc close"},
           {8, true, ""},
           {9, false, ""},
       }) {
    EXPECT_EQ(fit_hints(hints, " · ", width, keep_last), out) << width << " " << keep_last;
  }
}

// A title ending in a control introducer keeps the blank that follows it on the border.
TEST(CardHead, TitleIsMadeSafeAlone) {
  EXPECT_EQ(card_head("JOB · xyz"), "\u2500 JOB · xyz ");
  EXPECT_EQ(card_head("JOB · xyz\u009b"), "\u2500 JOB · xyz ");
  EXPECT_EQ(card_head("a\x1b[2Jb"), "\u2500 ab ");
}

}  // namespace
}  // namespace kavro::common::ui
