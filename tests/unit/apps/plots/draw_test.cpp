#include "apps/plots/draw.hpp"

#include <gtest/gtest.h>

#include "apps/plots/ansi_overlay.hpp"
#include "apps/plots/detail_page.hpp"
#include "common/ui/text.hpp"
#include "platform/tui/buffer.hpp"
#include "support/screen.hpp"

namespace kavro::apps::plots {
namespace {

using platform::tui::Buffer;
using platform::tui::Rect;

using kavro::test::rows_of;

VisualRow typed_row(std::string owner, std::string id, std::string name, std::string type) {
  VisualRow r;
  r.owner = std::move(owner);
  r.id = std::move(id);
  r.name = std::move(name);
  r.type = std::move(type);
  return r;
}

TEST(PlotsDraw, FitText) {
  struct Case {
    const char* text;
    std::size_t width;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"abc", 0, ""},      {"abc", 3, "abc"},   {"abcd", 3, "ab…"}, {"abc", 1, "…"},
      {"日本語", 5, "日本…"}, {"日本語", 4, "日…"}, {"e\u0301x", 2, "e\u0301x"},
  };
  for (const Case& c : cases) EXPECT_EQ(common::ui::cut_to_cells(c.text, c.width), c.want) << c.text << " " << c.width;
}

TEST(PlotsDraw, NarrowListsDropNameThenViewsThenActivity) {
  using C = ListColumn;
  const std::vector<std::pair<std::size_t, C>> all = {{3, C::Marker},   {10, C::Id},   {4, C::Type},
                                                      {7, C::Shared},   {8, C::Activity}, {5, C::Views},
                                                      {12, C::Name},    {16, C::Updated}};
  auto codes = [](const auto& cols) {
    std::vector<C> out;
    for (const auto& p : cols) out.push_back(p.second);
    return out;
  };
  auto width_of = [](const auto& cols, C c) {
    for (const auto& p : cols) if (p.second == c) return p.first;
    return std::size_t{0};
  };
  // Everything fits in 80: the spare width goes to Name.
  auto wide = draw::fit_columns(all, 80);
  EXPECT_EQ(codes(wide).size(), 8u);
  EXPECT_EQ(width_of(wide, C::Name), 12u + (80 - 78));
  // 66 columns: Name goes (it would not fit even at 5 cells), the spare goes to Id.
  auto mid = draw::fit_columns(all, 66);
  EXPECT_EQ(codes(mid), (std::vector<C>{C::Marker, C::Id, C::Type, C::Shared, C::Activity, C::Views, C::Updated}));
  EXPECT_EQ(width_of(mid, C::Id), 12u);
  // 60: Views goes too.
  EXPECT_EQ(codes(draw::fit_columns(all, 60)),
            (std::vector<C>{C::Marker, C::Id, C::Type, C::Shared, C::Activity, C::Updated}));
  // 45: Activity goes, then Updated narrows; Id keeps its width while another column can give.
  auto narrow = draw::fit_columns(all, 45);
  EXPECT_EQ(codes(narrow), (std::vector<C>{C::Marker, C::Id, C::Type, C::Shared, C::Updated}));
  EXPECT_EQ(width_of(narrow, C::Id), 10u);
  EXPECT_EQ(width_of(narrow, C::Updated), 14u);
  // 26: whole columns go (Shared, then Type) before one falls under its readable width;
  // Id and Updated keep theirs.
  auto tight = draw::fit_columns(all, 26);
  EXPECT_EQ(codes(tight), (std::vector<C>{C::Marker, C::Id, C::Updated}));
  EXPECT_EQ(width_of(tight, C::Id), 10u);
  EXPECT_EQ(width_of(tight, C::Updated), 10u);
}

TEST(PlotsDraw, ListAt80x24) {
  PlotsState state(services::resource_catalog::Kind::Plot);
  state.show_all = true;
  state.replace_rows({typed_row("demo", "sales-q1", "Sales Q1", "line"), typed_row("ada", "traffic", "Site traffic", "bar")}, "demo");
  state.move_cursor(1);
  state.toggle_mark();
  state.move_cursor(-1);
  state.model().expand_selected();
  Buffer buf(Rect{0, 0, 80, 24});
  draw::draw_list(buf, buf.area(), state, false);
  const auto got = rows_of(buf);
  // The cursor typed_row (expanded, with its card) and a marked row; the blank UPDATED column
  // narrowed to fit 79 cells beside the scrollbar column while NAME keeps the names whole;
  // the rest of the body blank.
  std::vector<std::string> want = {
      "    PLOT ID         TYPE  SHARED   ACTIVITY  VIEWS  NAME                UPDATED",
      "›   @demo/sales-q1  line  - - - -  -   -  -      -  Sales Q1",
      "  ╭─ PLOT · Sales Q1 ─────────────────────────────────────────────────────────╮",
      "  │  TITLE     —                                                              │",
      "  │  CAPTION   —                                                              │",
      "  │  SHARED    private                                                        │",
      "  │  TAGS      —                                                              │",
      "  │  URL       —                                                              │",
      "  │  CREATED   —                                                              │",
      "  ╰───────────────────────────────────────────────────────────────────────────╯",
      "◆   @ada/traffic    bar   - - - -  -   -  -      -  Site traffic",
  };
  want.resize(24);
  EXPECT_EQ(got, want);
  EXPECT_EQ(state.model().viewport, 23u);
}

// The list at the widths people use, with names that hold wide characters, combining
// marks and control characters: the cells are cut by display width after sanitising, so
// every column after them starts where its title does.
TEST(PlotsDraw, SnapshotsAt80And100Columns) {
  PlotsState state(services::resource_catalog::Kind::Plot);
  state.show_all = true;
  state.replace_rows({typed_row("demo", "\u65e5\u672c\u8a9e", "\u65e5\u672c\u8a9e\u306e\u540d\u524d", "line"),
                      typed_row("ann", "cafe\u0301", "Cafe\u0301 menu", "lin\u0303e"),
                      typed_row("bob", "evil\x1b[31m", "bad\x07name", "l\x1b]0;t\x07" "ine")},
                     "demo");
  struct Case {
    std::uint16_t width;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {80,
       {"    PLOT ID       TYPE  SHARED   ACTIVITY  VIEWS  NAME                  UPDATED",
        "›   @demo/日本語  line  - - - -  -   -  -      -  日本語の名前",
        "    @ann/cafe\u0301     lin\u0303e  - - - -  -   -  -      -  Cafe\u0301 menu",
        "    @bob/evil     line  - - - -  -   -  -      -  badname"}},
      {100,
       {"    PLOT ID       TYPE  SHARED   ACTIVITY  VIEWS  NAME                                      UPDATED",
        "›   @demo/日本語  line  - - - -  -   -  -      -  日本語の名前",
        "    @ann/cafe\u0301     lin\u0303e  - - - -  -   -  -      -  Cafe\u0301 menu",
        "    @bob/evil     line  - - - -  -   -  -      -  badname"}},
  };
  for (const Case& c : cases) {
    Buffer buf(Rect{0, 0, c.width, 4});
    draw::draw_list(buf, buf.area(), state, false);
    EXPECT_EQ(rows_of(buf), c.want) << c.width << "\n" << test::joined(rows_of(buf));
    const int type_x = test::x_of(buf, 0, "TYPE");
    ASSERT_GT(type_x, 0) << c.width;
    for (std::uint16_t y = 1; y < 4; ++y) {
      EXPECT_EQ(buf.cell(static_cast<std::uint16_t>(type_x), y)->symbol, "l") << c.width << " row " << y;
    }
  }
}

// Widths are measured once per change of the rows; the Id column still follows the rows a
// search leaves and an edit in place.
TEST(PlotsDraw, IdColumnFollowsTheVisibleRows) {
  PlotsState state(services::resource_catalog::Kind::Plot);
  state.show_all = true;
  state.replace_rows({typed_row("demo", "a", "A", "line"), typed_row("ada", "a-much-longer-id", "B", "bar")}, "demo");
  auto type_at = [&] {
    Buffer buf(Rect{0, 0, 120, 6});
    draw::draw_list(buf, buf.area(), state, false);
    return rows_of(buf)[0].find("TYPE");
  };
  // A blank, the 3-cell marker column, the Id column, two blanks.
  EXPECT_EQ(type_at(), 1u + 3 + 21 + 2);  // "@ada/a-much-longer-id"
  state.model().search.query = "line";     // only demo/a: "@demo/a", as wide as "PLOT ID"
  EXPECT_EQ(type_at(), 1u + 3 + 7 + 2);
  state.model().search.query = "";
  state.edit_rows()[1].id = "shorter";
  state.refresh(std::nullopt);
  EXPECT_EQ(type_at(), 1u + 3 + 12 + 2);  // "@ada/shorter"
}

TEST(PlotsDraw, EmptyListMessages) {
  struct Case {
    bool loading;
    const char* query;
    const char* want;
  };
  const std::vector<Case> cases = {
      {false, "", "No accessible plots"},
      {false, "zzz", "No plots match the search"},
  };
  for (const Case& c : cases) {
    PlotsState state(services::resource_catalog::Kind::Plot);
    state.replace_rows({}, "demo");
    state.model().loading = c.loading;
    state.model().search.query = c.query;
    Buffer buf(Rect{0, 0, 60, 10});
    draw::draw_list(buf, buf.area(), state, false);
    const auto got = rows_of(buf);
    EXPECT_NE(got[0].find("PLOT ID"), std::string::npos);
    bool found = false;
    for (const auto& line : got) found = found || line.find(c.want) != std::string::npos;
    EXPECT_TRUE(found) << c.want;
  }
}

TEST(PlotsDraw, PreviewBoxSizeAndScroll) {
  AnsiPreview preview;
  preview.resource = typed_row("", "p1", "", "line");
  preview.loading = false;
  {
    Buffer small(Rect{0, 0, 47, 16});
    ansi_overlay::render(small.area(), small, preview);
    EXPECT_EQ(rows_of(small), std::vector<std::string>(16, ""));
  }
  for (int i = 0; i < 100; ++i) preview.text.lines.emplace_back(std::to_string(i));
  preview.scroll = 95;
  Buffer buf(Rect{0, 0, 48, 16});
  ansi_overlay::render(buf.area(), buf, preview);
  const auto got = rows_of(buf);
  // A 40 x 12 box at (4, 2): title with the bare id, NAME falls back to the id.
  EXPECT_NE(got[2].find(" PLOT p1 "), std::string::npos) << got[2];
  EXPECT_NE(got[3].find("NAME    p1"), std::string::npos) << got[3];
  EXPECT_NE(got[3].find("private"), std::string::npos) << got[3];
  EXPECT_EQ(preview.page_height, 5u);
  EXPECT_EQ(preview.scroll, 95u);
}

TEST(PlotsDraw, DetailHints) {
  DetailPage page;
  EXPECT_EQ(detail_page::footer_hints(page, 200), " ↑↓/jk scroll  Ctrl-u/d half page  gg/G ends  Ctrl-r refresh  q/Esc back  ·  0–0/0 ");
  page.total_lines = 100;
  page.page_height = 20;
  page.scroll = 80;
  EXPECT_EQ(detail_page::footer_hints(page, 30), " ↑↓ scroll  Ctrl-r refresh  q/Esc back  ·  81–100/100 ");
}

// The preview's key hints drop whole hints, the way out kept; one view reads "1 view".
TEST(PlotsDraw, PreviewHintsAndASingleView) {
  AnsiPreview preview;
  preview.resource = typed_row("", "p1", "", "line");
  preview.resource.views = 1;
  preview.loading = false;
  struct Case {
    std::uint16_t w, h;
    const char* hints;
  };
  for (const Case& c : {Case{48, 16, " Static preview  ·  q/Esc close "},
                        Case{80, 24, " Static preview  ·  ↑↓/jk scroll  ·  PgUp/PgDn page  ·  q/Esc close "},
                        Case{120, 30, " Static preview  ·  ↑↓/jk scroll  ·  PgUp/PgDn page  ·  R refresh  ·  q/Esc close "}}) {
    Buffer buf(Rect{0, 0, c.w, c.h});
    ansi_overlay::render(buf.area(), buf, preview);
    const std::string screen = kavro::test::joined(rows_of(buf));
    EXPECT_NE(screen.find(c.hints), std::string::npos) << c.w << "x" << c.h << "\n" << screen;
    EXPECT_NE(screen.find(" 1 view "), std::string::npos) << screen;
    EXPECT_EQ(screen.find("1 views"), std::string::npos) << screen;
  }
}

}  // namespace
}  // namespace kavro::apps::plots
