// The row painter: which lines of rows of different heights a window shows, and the
// rows painted with their mark column, texts and scrollbar.
#include "view_contract/row_painter.hpp"

#include <gtest/gtest.h>

#include "platform/tui/buffer.hpp"

namespace kavro::view_contract {
namespace {

namespace tui = platform::tui;

TEST(RowPainter, WindowsRowsOfDifferentHeights) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> heights;
    std::uint64_t scroll;
    std::uint64_t height;
    std::vector<RowSlice> want;
  };
  const Case cases[] = {
      {"all fit", {1, 1, 1}, 0, 5, {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}}},
      {"cut at the bottom", {1, 9, 1}, 0, 4, {{0, 0, 1}, {1, 0, 3}}},
      {"a tall row cut at the top", {1, 9, 1}, 3, 4, {{1, 2, 4}}},
      {"a tall row's end and the next", {1, 9, 1}, 8, 4, {{1, 7, 2}, {2, 0, 1}}},
      {"a row taller than the window", {9}, 2, 3, {{0, 2, 3}}},
      {"rows of no height show nothing", {1, 0, 1}, 0, 3, {{0, 0, 1}, {2, 0, 1}}},
      {"scrolled past everything", {1, 1}, 5, 3, {}},
      {"no room", {1, 1}, 0, 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(window_rows(c.heights, c.scroll, c.height), c.want) << c.name;
}

struct Rows {
  std::vector<std::string> keys;
  std::set<std::string> tall;
  ListModel model{ListCallbacks{
      .count = [this] { return keys.size(); },
      .key = [this](std::size_t i) { return keys[i]; },
      .search_text = [this](std::size_t i) { return keys[i]; },
      .height = [this](std::size_t i) { return tall.contains(keys[i]) ? std::uint64_t{3} : std::uint64_t{1}; }}};
};

// The rows' columns, without the last one (the scrollbar's).
std::vector<std::string> screen(const tui::Buffer& buf, std::uint16_t width) {
  std::vector<std::string> out;
  for (std::uint16_t y = 0; y < buf.area().height; ++y) {
    std::string line;
    for (std::uint16_t x = 0; x < width; ++x) line += buf.cell(x, y)->symbol;
    out.push_back(line);
  }
  return out;
}

int thumb_cells(const tui::Buffer& buf, std::uint16_t x) {
  int n = 0;
  for (std::uint16_t y = 0; y < buf.area().height; ++y) n += buf.cell(x, y)->symbol == "█";
  return n;
}

RowPainter painter_of(Rows& rows) {
  RowPainter p;
  p.loading = "Loading rows";
  p.empty = "No rows";
  p.no_match = "No rows match";
  p.lines = [&rows](std::size_t, std::size_t row, const RowLook&) {
    std::vector<tui::Line> lines{tui::Line(rows.keys[row])};
    // A card one line short of the row's height: the painter fills in a blank line.
    if (rows.tall.contains(rows.keys[row])) lines.emplace_back("  card");
    return lines;
  };
  return p;
}

TEST(RowPainter, PaintsMarksCursorCardsAndTheScrollbar) {
  Rows rows;
  rows.keys = {"a", "b", "c", "d"};
  rows.tall = {"b"};
  rows.model.loading = false;
  rows.model.marked = {"c"};
  rows.model.selected = 1;
  tui::Buffer buf(tui::Rect{0, 0, 8, 4});
  paint_rows(buf, buf.area(), rows.model, painter_of(rows));
  EXPECT_EQ(screen(buf, 7), (std::vector<std::string>{" a     ", "›b     ", "  card ", "       "}));
  EXPECT_EQ(rows.model.viewport, 4u);
  EXPECT_GT(thumb_cells(buf, 7), 0);  // six lines in four rows

  Rows short_rows;
  short_rows.keys = {"a"};
  short_rows.model.loading = false;
  tui::Buffer roomy(tui::Rect{0, 0, 8, 4});
  paint_rows(roomy, roomy.area(), short_rows.model, painter_of(short_rows));
  EXPECT_EQ(thumb_cells(roomy, 7), 0);

  rows.model.selected = 3;  // the cursor row scrolled into view
  buf = tui::Buffer(tui::Rect{0, 0, 8, 4});
  paint_rows(buf, buf.area(), rows.model, painter_of(rows));
  EXPECT_EQ(screen(buf, 7), (std::vector<std::string>{"  card ", "       ", "◆c     ", "›d     "}));
  EXPECT_EQ(rows.model.scroll, 2u);
}

TEST(RowPainter, HeaderRowsSitAboveTheRowsOnTheHeaderBackground) {
  Rows rows;
  rows.keys = {"a", "b", "c", "d"};
  rows.model.loading = false;
  rows.model.selected = 3;
  RowPainter painter = painter_of(rows);
  painter.header = {tui::Line("  ID"), tui::Line("  --")};
  tui::Buffer buf(tui::Rect{0, 0, 8, 4});
  paint_rows(buf, buf.area(), rows.model, painter);
  // Two header rows leave two lines for the rows: the cursor's row scrolled into them.
  EXPECT_EQ(screen(buf, 7), (std::vector<std::string>{"  ID   ", "  --   ", " c     ", "›d     "}));
  EXPECT_EQ(rows.model.viewport, 2u);
  EXPECT_EQ(rows.model.scroll, 2u);
  for (std::uint16_t x = 0; x < 8; ++x) EXPECT_EQ(buf.cell(x, 1)->style().bg, palette::kHeaderBg) << x;
  EXPECT_EQ(thumb_cells(buf, 7), 1);  // the scrollbar beside the body only

  // A header taller than the area leaves no body, and the texts for no rows keep out of it.
  rows.keys.clear();
  tui::Buffer low(tui::Rect{0, 0, 8, 2});
  paint_rows(low, low.area(), rows.model, painter);
  EXPECT_EQ(screen(low, 7), (std::vector<std::string>{"  ID   ", "  --   "}));
}

TEST(RowPainter, GlyphStylesOfTheView) {
  Rows rows;
  rows.keys = {"a", "b", "c"};
  rows.model.loading = false;
  rows.model.marked = {"a", "b"};
  rows.model.selected = 1;
  RowPainter painter = painter_of(rows);
  tui::Buffer buf(tui::Rect{0, 0, 6, 3});
  paint_rows(buf, buf.area(), rows.model, painter);
  // The mark shows over the cursor's glyph.
  EXPECT_EQ(screen(buf, 5), (std::vector<std::string>{"◆a   ", "◆b   ", " c   "}));
  EXPECT_EQ(buf.cell(0, 0)->style().fg, palette::kSuccess);

  // A view without the mark glyph: marked rows show the cursor's glyph or a blank, in its style.
  painter.glyphs = {.cursor = palette::bold(palette::kAccent), .marked = std::nullopt,
                    .blank = palette::bold(palette::kAccent)};
  buf = tui::Buffer(tui::Rect{0, 0, 6, 3});
  paint_rows(buf, buf.area(), rows.model, painter);
  EXPECT_EQ(screen(buf, 5), (std::vector<std::string>{" a   ", "›b   ", " c   "}));
  EXPECT_EQ(buf.cell(0, 1)->style().fg, palette::kAccent);
  EXPECT_TRUE(buf.cell(0, 1)->style().add_modifier.contains(tui::Modifier::BOLD));
  EXPECT_EQ(buf.cell(0, 1)->style().bg, palette::kMarkedCursorBg);
}

TEST(RowPainter, TextsWhenNoRowIsVisible) {
  Rows rows;
  tui::Buffer buf(tui::Rect{0, 0, 20, 3});
  paint_rows(buf, buf.area(), rows.model, painter_of(rows));
  EXPECT_NE(screen(buf, 20)[1].find("Loading rows"), std::string::npos);
  rows.model.loading = false;
  buf = tui::Buffer(tui::Rect{0, 0, 20, 3});
  paint_rows(buf, buf.area(), rows.model, painter_of(rows));
  EXPECT_NE(screen(buf, 20)[1].find("No rows"), std::string::npos);
  rows.keys = {"a"};
  rows.model.search.query = "zz";
  buf = tui::Buffer(tui::Rect{0, 0, 20, 3});
  paint_rows(buf, buf.area(), rows.model, painter_of(rows));
  EXPECT_NE(screen(buf, 20)[1].find("No rows match"), std::string::npos);
}

}  // namespace
}  // namespace kavro::view_contract
