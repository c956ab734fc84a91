// Fitting a text into a column, in display cells: wide characters take two, combining
// marks stay with their base and take none.
#include "common/ui/text.hpp"

#include <gtest/gtest.h>

#include "platform/text/width.hpp"

namespace kavro::common::ui {
namespace {

TEST(CutToCells, CutsWholeGraphemesToTheCells) {
  struct Case {
    const char* text;
    std::size_t width;
    const char* want;
  };
  const Case cases[] = {
      {"abc", 0, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "ab…"},
      {"abc", 1, "…"},
      {"données", 7, "données"},
      {"données", 4, "don…"},
      // Wide: counted by characters these overran the column by one cell each.
      {"日本語", 6, "日本語"},
      {"日本語", 5, "日本…"},
      {"日本語", 4, "日…"},
      // Combining: counted by code points these were cut early, and could keep a base
      // without its mark.
      {"e\u0301e\u0301e\u0301", 3, "e\u0301e\u0301e\u0301"},
      {"e\u0301e\u0301e\u0301", 2, "e\u0301…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.text << " in " << c.width);
    const std::string got = cut_to_cells(c.text, c.width);
    EXPECT_EQ(got, c.want);
    EXPECT_LE(platform::text::cells(got), c.width);
  }
}

TEST(PadCells, GivesExactlyTheWidthInCells) {
  struct Case {
    const char* text;
    std::size_t width;
    bool right_aligned;
    const char* want;
  };
  const Case cases[] = {
      {"data", 6, false, "data  "},
      {"datasets", 6, false, "datas…"},
      {"données", 7, false, "données"},
      {"données", 4, false, "don…"},
      {"ab", 1, false, "…"},
      {"ab", 0, false, ""},
      {"", 0, false, ""},
      {"ab", 4, true, "  ab"},
      // Counted by characters, these came out 11, 5, 7 and 14 cells wide: the next column
      // moved.
      {"日本語", 8, false, "日本語  "},
      {"cafe\u0301", 6, false, "cafe\u0301  "},
      {"日本", 5, true, " 日本"},
      {"日本語データ", 8, false, "日本語… "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.text << " in " << c.width << (c.right_aligned ? " right" : ""));
    const std::string got = pad_cells(c.text, c.width, c.right_aligned);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(platform::text::cells(got), c.width);
  }
}

}  // namespace
}  // namespace kavro::common::ui
