#include "platform/text/width.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tw = kavro::platform::text;

namespace {

std::vector<std::string> clusters(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = tw::grapheme_end(text, pos);
    out.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

}  // namespace

TEST(TextWidth, ColumnsTable) {
  struct Case {
    std::string text;
    std::size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"report", 6},
      {"日本語", 6},                   // East Asian wide
      {"e\xCC\x81", 1},                // e + combining acute
      {"\xF0\x9F\x98\x80", 2},         // emoji
      {"\x1b[31m", 4},                 // ESC counts 0, the rest is ordinary text
      {"a\tb\n", 2},                   // control characters count 0
      {"\xC2\x85", 0},                 // C1 control
      {"\xFF" "ab", 3},                // a stray byte counts one column
      {"\xE2\x82", 2},                 // truncated sequence: each stray byte one column
      {"caf\xC3\xA9", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(tw::columns(c.text), c.width) << c.text;
}

TEST(TextWidth, GraphemeClusters) {
  using V = std::vector<std::string>;
  EXPECT_EQ(clusters("abc"), (V{"a", "b", "c"}));
  EXPECT_EQ(clusters("e\xCC\x81x"), (V{"e\xCC\x81", "x"}));
  EXPECT_EQ(clusters("\r\nx"), (V{"\r\n", "x"}));
  // Two flags: regional indicators pair up.
  EXPECT_EQ(clusters("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"),
            (V{"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"}));
  // Man ZWJ woman: one cluster.
  EXPECT_EQ(clusters("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9!"),
            (V{"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", "!"}));
  // Hangul syllable from jamo.
  EXPECT_EQ(clusters("\xE1\x84\x80\xE1\x85\xA1"), (V{"\xE1\x84\x80\xE1\x85\xA1"}));
  // Bytes that are not UTF-8 stand alone and never swallow what follows.
  EXPECT_EQ(clusters("a\xFF\xCC\x81" "b"), (V{"a", "\xFF", "\xCC\x81", "b"}));
  EXPECT_EQ(tw::grapheme_end("abc", 3), 3u);
}

// Cells count clusters as a terminal lays them out; columns count code points. The two
// agree on single code points and part where a cluster holds several.
TEST(TextWidth, CellsAgainstColumns) {
  struct Case {
    std::string text;
    std::size_t cells, columns;
  };
  const Case cases[] = {
      {"report", 6, 6},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 4, 4},
      {"e\xCC\x81", 1, 1},
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 2, 2},   // a flag: one cluster of two cells
      {"\xF0\x9F\x87\xA9", 2, 1},                   // a lone regional indicator
      {"\xE2\x9D\xA4\xEF\xB8\x8F", 2, 1},            // heart + U+FE0F: emoji presentation
      {"a\tb\x1b", 2, 2},                            // controls take no cell
      {"\xFF" "a", 2, 2},                              // a stray byte: one each
      // Runs of ASCII beside clusters: the mark joins the letter before it.
      {"ab\xCC\x81" "c", 3, 3},
      {"x\xE2\x9D\xA4\xEF\xB8\x8F" "y", 4, 3},
      {"a\r\nb~", 3, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tw::cells(c.text), c.cells) << testing::PrintToString(c.text);
    EXPECT_EQ(tw::columns(c.text), c.columns) << testing::PrintToString(c.text);
  }
  tw::GraphemeCursor cursor("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xFF");
  tw::Grapheme g;
  ASSERT_TRUE(cursor.next(g));
  EXPECT_EQ(g.width, 2);
  ASSERT_TRUE(cursor.next(g));
  EXPECT_EQ(g.text, "\xEF\xBF\xBD");
  EXPECT_FALSE(cursor.next(g));
}

// Borders, sparkline blocks, braille and punctuation step through a shorter road than
// other symbols: each, before every kind of follower, must give the cluster the Unicode
// tables give (grapheme_end) and the cells of its first code point.
TEST(TextWidth, DrawingSymbolsClusterAsTheTablesSay) {
  const std::pair<char32_t, char32_t> ranges[] = {{0xB7, 0xB7}, {0x2010, 0x2027}, {0x2500, 0x259F}, {0x2800, 0x28FF}};
  const std::string followers[] = {"", "a", "\n", "\xE2\x96\x81", "\xCC\x81", "\xE2\x80\x8D", "\xEF\xB8\x8F", "\xFF",
                                   "\xF0\x9F\x98\x80"};
  for (const auto& [from, to] : ranges) {
    for (char32_t c = from; c <= to; ++c) {
      std::string symbol;
      if (c < 0x800) {
        symbol = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
      } else {
        symbol = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                  static_cast<char>(0x80 | (c & 0x3F))};
      }
      for (const auto& follower : followers) {
        const std::string text = symbol + follower;
        tw::GraphemeCursor cursor(text);
        tw::Grapheme g;
        ASSERT_TRUE(cursor.next(g));
        const std::size_t end = tw::grapheme_end(text, 0);
        EXPECT_EQ(g.text, text.substr(0, end)) << std::hex << static_cast<unsigned>(c) << " + " << testing::PrintToString(follower);
        const bool emoji = text.substr(0, end).find("\xEF\xB8\x8F") != std::string::npos;
        EXPECT_EQ(g.width, emoji ? 2 : tw::code_point_cells(c)) << std::hex << static_cast<unsigned>(c);
        EXPECT_FALSE(g.control);
      }
    }
  }
}
