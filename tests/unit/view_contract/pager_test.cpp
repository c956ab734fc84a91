// The pager's scroll keys over a page of ten lines out of a hundred.
#include "view_contract/pager.hpp"

#include <gtest/gtest.h>

#include "common/ui/highlight.hpp"
#include "support/keys.hpp"

namespace kavro::view_contract {
namespace {

namespace tui = platform::tui;

using kavro::test::key;
TEST(Pager, ScrollKeysStopAtTheEnds) {
  struct Case {
    const char* name;
    std::size_t from;
    tui::KeyEvent key;
    bool taken;
    std::size_t to;
  };
  const auto ctrl = tui::key_mod::CONTROL;
  // With 100 lines and 10 rows the last page starts at 90. Page down moves 9 lines, so the old
  // bottom line becomes the new top one, and page up from 3 stops at 0 instead of wrapping below
  // it.
  const Case cases[] = {
      {"down", 0, key(tui::Key::Down), true, 1},
      {"j", 5, key(U'j'), true, 6},
      {"up at the top", 0, key(tui::Key::Up), true, 0},
      {"k", 5, key(U'k'), true, 4},
      {"page down keeps a line", 0, key(tui::Key::PageDown), true, 9},
      {"page up past the top", 3, key(tui::Key::PageUp), true, 0},
      {"end is the last page", 0, key(U'G'), true, 90},
      {"down on the last page", 90, key(U'j'), true, 90},
      {"home", 40, key(tui::Key::Home), true, 0},
      {"g", 40, key(U'g'), true, 0},
      {"ctrl+d half a page", 0, key(U'd', ctrl), true, 5},
      {"ctrl+u half a page", 3, key(U'u', ctrl), true, 0},
      {"ctrl+j a line", 7, key(U'j', ctrl), true, 8},
      {"ctrl+r is the owner's", 7, key(U'r', ctrl), false, 7},
      {"q is the owner's", 7, key(U'q'), false, 7},
      {"R is the owner's", 7, key(U'R'), false, 7},
  };
  for (const Case& c : cases) {
    Pager pager;
    pager.page_height = 10;
    pager.scroll = c.from;
    EXPECT_EQ(pager.handle_scroll_key(c.key, 100), c.taken) << c.name;
    // Checked for refused keys too: a key left to the owner must not move the page.
    EXPECT_EQ(pager.scroll, c.to) << c.name;
  }
}

TEST(Pager, ShortTextsDoNotScrollAndDrawingClamps) {
  Pager pager;
  pager.page_height = 10;
  // Four lines fit on a page of ten, so there is nothing to scroll. The furthest start has to come
  // out as 0 here, as 4 - 10 would wrap in an unsigned type.
  pager.scroll_by(5, 4);
  EXPECT_EQ(pager.scroll, 0u);

  std::vector<tui::Line> lines;
  for (int i = 0; i < 30; ++i) lines.emplace_back(tui::Span("line " + std::to_string(i)));
  tui::Buffer buf(tui::Rect{0, 0, 20, 6});
  pager.scroll = 99;
  // Drawing takes the height from the area, replacing the 10 set above with 6, and then pulls the
  // scroll back to the last page: 30 - 6 = 24, down from 99. The text gets columns 0 to 18 and the
  // scrollbar column 19.
  draw_page(buf, tui::Rect{0, 0, 19, 6}, lines, pager, tui::Style{}, tui::Rect{19, 0, 1, 6}, tui::Style{});
  EXPECT_EQ(pager.page_height, 6u);
  EXPECT_EQ(pager.scroll, 24u);
  EXPECT_EQ(buf.cell(0, 0)->symbol + buf.cell(5, 0)->symbol + buf.cell(6, 0)->symbol, "l24");
  EXPECT_EQ(buf.cell(19, 5)->symbol, "█");  // the thumb at the bottom of the track
}

TEST(Pager, TwoWayKeysStopAtTheEdges) {
  // Twenty columns of a hundred lines, the widest 50 columns wide: 30 columns to scroll.
  struct Case {
    const char* name;
    std::size_t from_y, from_x;
    tui::KeyEvent key;
    bool taken;
    std::size_t y, x;
  };
  const auto ctrl = tui::key_mod::CONTROL;
  // Sideways steps are 4 columns, or half the width, 10, for the bigger ones. From 28, four more
  // would be 32, which is cut to 30; from 2, four back stops at 0. Sideways keys leave the line
  // alone, and vertical keys leave the column alone.
  const Case cases[] = {
      {"right four columns", 0, 0, key(tui::Key::Right), true, 0, 4},
      {"l stops at the last column", 0, 28, key(U'l'), true, 0, 30},
      {"left past the first column", 0, 2, key(U'h'), true, 0, 0},
      {"L half the width", 0, 0, key(U'L'), true, 0, 10},
      {"H half the width", 0, 15, key(U'H'), true, 0, 5},
      {"$ the last column", 0, 0, key(U'$'), true, 0, 30},
      {"0 the first column", 0, 17, key(U'0'), true, 0, 0},
      {"ctrl+l four columns", 0, 0, key(U'l', ctrl), true, 0, 4},
      {"ctrl+b half the width back", 0, 12, key(U'b', ctrl), true, 0, 2},
      {"ctrl+f half the width on", 0, 0, key(U'f', ctrl), true, 0, 10},
      {"ctrl+page down half a page", 0, 0, key(tui::Key::PageDown, ctrl), true, 5, 0},
      {"G keeps the column", 0, 7, key(U'G'), true, 90, 7},
      {"ctrl+d as the vertical pager", 0, 0, key(U'd', ctrl), true, 5, 0},
      {"q is the owner's", 3, 3, key(U'q'), false, 3, 3},
      {"ctrl+r is the owner's", 3, 3, key(U'r', ctrl), false, 3, 3},
  };
  for (const Case& c : cases) {
    Pager pager;
    pager.page_height = 10;
    pager.page_width = 20;
    pager.scroll = c.from_y;
    pager.scroll_x = c.from_x;
    EXPECT_EQ(pager.handle_two_way_key(c.key, 100, 50), c.taken) << c.name;
    EXPECT_EQ(pager.scroll, c.y) << c.name;
    EXPECT_EQ(pager.scroll_x, c.x) << c.name;
  }
}

// Joins the cell symbols of each row of `area` into one string. The area has to lie inside the
// buffer, since each cell is dereferenced without a check.
std::vector<std::string> rows(const tui::Buffer& buf, tui::Rect area) {
  std::vector<std::string> out;
  for (std::uint16_t y = area.y; y < area.y + area.height; ++y) {
    std::string row;
    for (std::uint16_t x = area.x; x < area.x + area.width; ++x) row += buf.cell(x, y)->symbol;
    out.push_back(row);
  }
  return out;
}

TEST(Pager, TwoWayPagesCutByDisplayColumnsAndMakeRoomForTheSidewaysBar) {
  const std::vector<tui::Line> lines{tui::Line("ab日本cd"), tui::Line("x"), tui::Line("0123456789")};
  // The second value is the widest line's width, 10 columns from "0123456789". It is wider than
  // the 6 columns drawn, which is what brings in the sideways bar.
  const PageSource source{lines.size(), 10, [&](std::size_t i) { return lines[i]; }};
  Pager pager;
  // The first line's columns are a 0, b 1, 日 2 to 3, 本 4 to 5, c 6 and d 7. Starting at column 3
  // puts 本 in cell 1, c in cell 3 and d in cell 4.
  pager.scroll_x = 3;  // the right half of 日
  tui::Buffer buf(tui::Rect{0, 0, 7, 4});
  draw_two_way_page(buf, tui::Rect{0, 0, 6, 3}, source, pager, tui::Style{}, PageBars{});
  EXPECT_EQ(pager.page_height, 2u) << "the last row holds the sideways bar";
  EXPECT_EQ(pager.page_width, 6u);
  // A wide character cut by the edge is left out whole, its column blank: the columns
  // after it stay where they are.
  EXPECT_EQ(buf.cell(0, 0)->symbol, " ");
  EXPECT_EQ(buf.cell(1, 0)->symbol, "本");
  EXPECT_EQ(buf.cell(3, 0)->symbol, "c");
  EXPECT_EQ(buf.cell(4, 0)->symbol, "d");
  EXPECT_EQ(buf.cell(0, 1)->symbol, " ");
  EXPECT_EQ(buf.cell(6, 0)->symbol, "█") << "three lines overflow two rows";
  const std::string bar = rows(buf, tui::Rect{0, 2, 6, 1})[0];
  // Both glyphs have to be present: the bar marks only part of its length, as 6 of 10 columns are
  // in view.
  EXPECT_NE(bar.find("━"), std::string::npos) << bar;
  EXPECT_NE(bar.find("─"), std::string::npos) << bar;
}

// A large file's page: whatever key moves it, the first frame after the key shows the
// lines it should (coloured or not yet), and once the highlighting settles, what shows
// is what highlighting the whole file at once gives.
TEST(Pager, CodePagesShowTheRightLinesAtOnceAndSettleToTheWholeHighlighting) {
  const auto ctrl = tui::key_mod::CONTROL;
  struct Case {
    const char* name;
    int lines;
    tui::KeyEvent key;
    std::size_t first;  // the first line shown after the key
  };
  // A page of 10 rows (the sideways bar takes none: lines are narrow).
  const Case cases[] = {
      {"a short file to its end", 40, key(U'G'), 30},
      {"past the lines coloured at once, to the end", 1000, key(U'G'), 990},
      {"past them, End", 1000, key(tui::Key::End), 990},
      {"a page down near the top", 1000, key(tui::Key::PageDown), 9},
      {"half a page from the top", 1000, key(U'd', ctrl), 5},
      {"a line at a time", 600, key(tui::Key::Down), 1},
  };
  for (const Case& c : cases) {
    std::string text;
    for (int i = 0; i < c.lines; ++i)
      text += "int v" + std::to_string(i) + " = " + std::to_string(i) + ";  /* line " + std::to_string(i) + " */\n";
    common::ui::CodeLines code(text, "big.cpp");
    // Lines are fetched from `code` again at each draw, so the same source shows the settled
    // colours later on. The 40 columns given as the widest fit in the 59 drawn, which leaves all
    // 10 rows to the text.
    const PageSource source{code.size(), 40, [&](std::size_t i) { return code.line(i); }};
    Pager pager;
    tui::Buffer buf(tui::Rect{0, 0, 60, 10});
    const tui::Rect area{0, 0, 59, 10};
    // This first draw gives the pager its page size, which the key needs: G over 1000 lines goes
    // to 1000 - 10 = 990.
    draw_two_way_page(buf, area, source, pager, tui::Style{}, PageBars{});
    ASSERT_TRUE(pager.handle_two_way_key(c.key, source.count, source.widest)) << c.name;
    buf.reset();
    draw_two_way_page(buf, area, source, pager, tui::Style{}, PageBars{});
    const auto shown = rows(buf, area);
    for (std::size_t row = 0; row < shown.size(); ++row) {
      const std::string expected = "int v" + std::to_string(c.first + row) + " = ";
      EXPECT_EQ(shown[row].substr(0, expected.size()), expected) << c.name << " row " << row;
    }
    code.settle();
    buf.reset();
    draw_two_way_page(buf, area, source, pager, tui::Style{}, PageBars{});
    const common::ui::HighlightedText whole = common::ui::highlight_text(text, "big.cpp");
    tui::Buffer reference(tui::Rect{0, 0, 60, 10});
    const PageSource at_once{whole.lines.size(), 40, [&](std::size_t i) { return whole.lines[i]; }};
    // A copy keeps the same scroll position, so both buffers show the same lines, and drawing the
    // reference leaves the tested pager untouched.
    Pager same = pager;
    draw_two_way_page(reference, area, at_once, same, tui::Style{}, PageBars{});
    EXPECT_TRUE(buf.content() == reference.content()) << c.name;
  }
}

}  // namespace
}  // namespace kavro::view_contract
