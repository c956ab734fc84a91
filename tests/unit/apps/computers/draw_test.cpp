/*
 * Checks the computers list from its column arithmetic up to the finished screen. The first tests
 * ask column_widths and list_columns for plain numbers; the others install rows into a
 * ComputersState, let render_list draw into an off-screen buffer and compare the text of its
 * lines. Drawing also writes back to the state, which is how the scroll position follows the
 * selection. Where live values are shown, a fixed instant is passed in, so that easing cannot
 * change the expected text from run to run.
 */
#include "apps/computers/draw.hpp"

#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/screen.hpp"

namespace kavro::apps::computers {
namespace {

namespace tui = platform::tui;

// Status follows running, so the two never disagree in a fresh row. The network setting "egress"
// is what makes NET read ON for rows that have no live information.
ComputerRow sized_computer(std::string owner, std::string id, bool running) {
  ComputerRow r;
  r.owner = std::move(owner);
  r.id = std::move(id);
  r.name = r.id;
  r.running = running;
  r.status = running ? "online" : "offline";
  r.computer_type = "permanent";
  r.memory = "8g";
  r.disk = "50g";
  r.network = "egress";
  r.updated = "2026-01-02";
  return r;
}

TEST(ColumnWidths, FollowTheTableWidth) {
  struct Case {
    std::size_t m, status, uptime, spaces, computer, metric, network;
  };
  // In each case status, uptime, spaces, computer and the three metrics add up to 27 less than the
  // table width; at 80 that is 10 + 7 + 6 + 18 + 3 * 4 = 53. This is why the metrics shrink from 6
  // to 2 cells between 71 and 72, where UPTIME and SPACES come in. A changed width has to be
  // balanced elsewhere in its row.
  for (const Case& c : std::vector<Case>{{40, 8, 0, 0, 5, 0, 0},
                                         {71, 8, 0, 0, 18, 6, 6},
                                         {72, 8, 7, 6, 18, 2, 2},
                                         {80, 10, 7, 6, 18, 4, 4},
                                         {120, 10, 7, 6, 28, 14, 14}}) {
    const auto w = draw::column_widths(c.m);
    EXPECT_EQ(w.status, c.status) << c.m;
    EXPECT_EQ(w.uptime, c.uptime) << c.m;
    EXPECT_EQ(w.spaces, c.spaces) << c.m;
    EXPECT_EQ(w.computer, c.computer) << c.m;
    EXPECT_EQ(w.cpu, c.metric) << c.m;
    EXPECT_EQ(w.memory, c.metric) << c.m;
    EXPECT_EQ(w.network, c.network) << c.m;
  }
}

// A narrow table keeps the name column as wide as the widest name (up to 18 cells) and
// gives up UPTIME, SPACES, NET, ACCESS, TYPE and STATUS for it, in that order; a wide
// one is column_widths' with the blanks of empty columns given to the name. Where the
// metrics would be stubs (80 columns: 4 cells each), UPTIME and SPACES go for them.
TEST(ListColumns, TheNameColumnIsKeptAndTheOthersGoFirst) {
  struct Case {
    std::size_t m, name_cells;
    std::size_t computer, type, status, access, uptime, spaces, net;
  };
  // A dropped column hands over its cells and the blank beside it. At 40 cells a 10-cell name fits
  // beside NET; a 12-cell one takes NET's 3 + 1 and gets 14. A 30-cell name counts as 18, so
  // ACCESS goes as well: 14 + 6 + 1 = 21. At 30 cells losing TYPE gives 16, enough for 14 but not
  // for 18, so STATUS follows: 16 + 8 + 1 = 25. Below that the name itself is cut, but it keeps at
  // least one cell.
  for (const Case& c : std::vector<Case>{{120, 12, 28, 4, 10, 6, 7, 6, 3},
                                         {80, 12, 18, 4, 10, 6, 0, 0, 3},
                                         {100, 12, 22, 4, 10, 6, 7, 6, 3},
                                         {71, 12, 20, 4, 8, 6, 0, 0, 3},
                                         {40, 10, 10, 4, 8, 6, 0, 0, 3},
                                         {40, 12, 14, 4, 8, 6, 0, 0, 0},
                                         {40, 30, 21, 4, 8, 0, 0, 0, 0},
                                         {30, 14, 16, 0, 8, 0, 0, 0, 0},
                                         {30, 18, 25, 0, 0, 0, 0, 0, 0},
                                         {20, 18, 15, 0, 0, 0, 0, 0, 0},
                                         {3, 18, 1, 0, 0, 0, 0, 0, 0}}) {
    const auto w = draw::list_columns(c.m, c.name_cells);
    const std::vector<std::size_t> got{w.computer, w.type, w.status, w.access, w.uptime, w.spaces, w.net};
    EXPECT_EQ(got, (std::vector<std::size_t>{c.computer, c.type, c.status, c.access, c.uptime, c.spaces, c.net}))
        << c.m << " " << c.name_cells;
    if (c.m < 40) EXPECT_EQ(w.cpu + w.memory + w.network, 0u) << c.m;
  }
}

// The metric columns show a value or are not there: whole columns (UPTIME and SPACES,
// then NETWORK, then MEMORY) give their room before a metric narrows to a stub.
TEST(ListColumns, MetricsAreReadableOrLeftOut) {
  for (std::size_t m = 40; m <= 160; ++m) {
    for (const std::size_t name : {12u, 18u}) {
      const auto w = draw::list_columns(m, name);
      for (const std::size_t metric : {w.cpu, w.memory, w.network}) {
        EXPECT_TRUE(metric == 0 || metric >= 8) << m << ": " << w.cpu << " " << w.memory << " " << w.network;
      }
      // With a 12-cell name CPU has to be there from 72 cells on; for an 18-cell name it may be
      // left out, as long as it is not a stub.
      if (m >= 72 && name == 12) EXPECT_GE(w.cpu, 8u) << m;
    }
  }
}

// Names are measured in display cells after sanitising: a wide character takes two
// cells, a combining mark none, a control sequence or a bidirectional override is
// removed. Whatever a name holds, every column after it starts in the same cell.
TEST(RenderList, NamesNeverMoveTheColumnsAfterThem) {
  ComputersState state;
  std::vector<ComputerRow> rows;
  // The last name takes 18 cells, or 23 with "@lab/" in front, more than the 18 the name column is
  // held to, so cutting between two-cell characters is covered too.
  for (const char* id : {"plain", "\u65e5\u672c\u8a9e", "cafe\u0301", "red\x1b[31mx\x1b[0m", "a\u202eb\tc",
                         "\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e"}) {
    rows.push_back(sized_computer("lab", id, false));
  }
  state.install_rows(std::move(rows), "ada", {});
  for (std::uint16_t width : {40, 80, 100}) {
    tui::Buffer buf(tui::Rect{0, 0, width, 8});
    draw::render_list(buf, buf.area(), state, false);
    // Looks for the word cell by cell and returns its column. Searching the joined line would give
    // byte offsets, which differ from columns as soon as a name holds a wide or multi-byte
    // character.
    const auto starts = [&](std::uint16_t y, std::string_view word) -> std::optional<std::uint16_t> {
      for (std::uint16_t x = 0; x + word.size() <= width; ++x) {
        bool all = true;
        for (std::size_t i = 0; i < word.size() && all; ++i) {
          all = buf.cell(static_cast<std::uint16_t>(x + i), y)->symbol == std::string(1, word[i]);
        }
        if (all) return x;
      }
      return std::nullopt;
    };
    const auto type_at = starts(0, "TYPE");
    const auto status_at = starts(0, "STATUS");
    // Has to be an ASSERT: the loop below dereferences type_at, which is empty if the column was
    // dropped at this width.
    ASSERT_TRUE(type_at && status_at) << width << "\n" << test::joined(test::rows_of(buf));
    for (std::uint16_t y = 1; y <= 6; ++y) {
      EXPECT_EQ(starts(y, "PERM"), type_at) << width << " row " << y << "\n" << test::joined(test::rows_of(buf));
      EXPECT_EQ(starts(y, "offline"), status_at) << width << " row " << y;
      EXPECT_EQ(buf.cell(*type_at - 1, y)->symbol, " ") << "the blank before TYPE: " << width << " row " << y;
    }
  }
}

// The state is not const because drawing settles its scroll position. Tests that compare live
// values call render_list themselves, to pass the instant.
std::vector<std::string> draw_list(ComputersState& state, std::uint16_t w, std::uint16_t h) {
  tui::Buffer buf(tui::Rect{0, 0, w, h});
  draw::render_list(buf, buf.area(), state, false);
  return test::rows_of(buf);
}

TEST(RenderList, HeaderRowsAndMessages) {
  ComputersState state;
  // Until the first install_rows the list counts as loading; installing no rows at all is a
  // different state with its own message.
  EXPECT_NE(test::joined(draw_list(state, 80, 6)).find("Loading accessible computers…"), std::string::npos);
  state.install_rows({}, "ada", {});
  EXPECT_NE(test::joined(draw_list(state, 80, 6)).find("No accessible computers were found"), std::string::npos);
  auto fav = sized_computer("lab", "node1", true);
  fav.tags = {"fav", "like"};
  fav.dirty = true;
  state.install_rows({fav, sized_computer("ada", "box", false)}, "ada", {});
  const auto rows = draw_list(state, 80, 6);
  EXPECT_EQ(rows[0], "     COMPUTER           TYPE STATUS     ACCESS CPU       MEMORY    NETWORK   NET");
  // The marks before the name come from the tags, * for fav and + for like, while the star after
  // online comes from dirty. Only the start of the line is compared here.
  EXPECT_EQ(rows[1].rfind("▸ *+ @lab/node1         PERM online*    [····]", 0), 0u) << rows[1];
  EXPECT_NE(rows[2].find("owner"), std::string::npos);
  EXPECT_NE(rows[1].find("ON"), std::string::npos);
  state.model().search.query = "zzz";
  EXPECT_NE(test::joined(draw_list(state, 80, 6)).find("No computers match this search"), std::string::npos);
}

TEST(RenderList, ValueColumnsShareTheWidestValueAtEveryWidth) {
  using namespace std::chrono_literals;
  const Clock::time_point t0 = Clock::time_point{} + 1000s;
  ComputersState state;
  auto idle = sized_computer("lab", "scratch", false);
  idle.network = "off";
  state.install_rows({sized_computer("lab", "node1", true), idle}, "ada", {}, t0);
  MetricSeries series;
  // The newest sample, i = 29, is still held at the value before it, so the texts come from i =
  // 28: 28 * 3 = 84.0%, 28 % 7 = 0 gives 0.00B, and 28 % 5 = 3 gives 3000 / 1024 = 2.93K/s.
  for (int i = 0; i < 30; ++i) {
    services::live::ComputerPerfSample s;
    s.sequence = i;
    s.interval_ms = 1000;
    s.cpu_percent = i * 3.0;
    s.memory_current_bytes = (i % 7) * 1e8;
    s.network_rx_bytes_per_second = (i % 5) * 1000.0;
    series.samples.push_back(s);
  }
  series.last_arrival = t0;  // at this instant the newest point has not begun to ease in
  state.metrics["lab/node1"] = series;
  struct Case {
    std::uint16_t width;
    std::string running, stopped;
  };
  // Graphs end in two equal glyphs because the held newest point repeats its neighbour: NETWORK at
  // 120 draws 4, 0, 1, 2, 3, 3 as █▁▃▅▆▆. The value part is as wide as the widest value of any
  // row, so the dashes of the stopped computer end where the figures do. At 80 the 7 cells of
  // 2.93K/s leave no room for a graph in a 9-cell column.
  for (const Case& c : std::vector<Case>{
           {40, "▸    @lab/node1     PERM online   [····]", "▸    @lab/scratch   PERM offline  [····]"},
           {71, "▸    @lab/node1           PERM online   [····] ▁██ 84.0% ▇█▁▁ 0.00B ON",
            "▸    @lab/scratch         PERM offline  [····]         —          — OFF"},
           {72, "▸    @lab/node1         PERM online   [····] ▁▃▆██ 84.0% ▆▇█▁▁ 0.00B ON",
            "▸    @lab/scratch       PERM offline  [····]           —           — OFF"},
           {80, "▸    @lab/node1         PERM online     [····] ▁██ 84.0% █▁▁ 0.00B   2.93K/s ON",
            "▸    @lab/scratch       PERM offline    [····]         —         —         — OFF"},
           {120,
            "▸    @lab/node1                   PERM online     [····]       —      — ▁▂▃▅▆▇██ 84.0% ▂▃▅▆▇█▁▁ 0.00B "
            "█▁▃▅▆▆ 2.93K/s ON",
            "▸    @lab/scratch                 PERM offline    [····]       —      —              —              — "
            "······       — OFF"},
       }) {
    tui::Buffer buf(tui::Rect{0, 0, c.width, 4});
    draw::render_list(buf, buf.area(), state, false, t0, t0);
    const auto rows = test::rows_of(buf);
    EXPECT_EQ(rows[1], c.running) << c.width;
    EXPECT_EQ(rows[2], c.stopped) << c.width;
  }
}

// The list as a terminal of 80 and of 100 columns shows it: every column, the names
// whole, a wide name as wide as it shows.
TEST(RenderList, SnapshotAt80And100Columns) {
  using namespace std::chrono_literals;
  const Clock::time_point t0 = Clock::time_point{} + 1000s;
  ComputersState state;
  auto fav = sized_computer("lab", "node1", true);
  fav.tags = {"fav"};
  auto wide = sized_computer("ann", "\u65e5\u672c\u8a9e-box", false);
  wide.computer_type = "ephemeral";
  auto mine = sized_computer("ada", "build-farm-runner-07", false);
  // Rights on an own row must not show: ACCESS still reads owner.
  mine.rights = "rx";
  state.install_rows({fav, wide, mine}, "ada", {}, t0);
  // 3720 s is 1h 02m. It appears at 100 columns only, since UPTIME and SPACES are given up at 80.
  state.live_info["lab/node1"] = ComputerLiveInfo{3720, 2, t0, NetworkByte::On};
  struct Case {
    std::uint16_t width;
    std::vector<std::string> rows;
  };
  // Running comes first, then the user's own row, then the rest. "@ada/build-farm-runner-07" is 25
  // cells and is cut to 17 plus the ellipsis at 80, and to 21 plus the ellipsis at 100. The wide
  // name takes 5 + 6 + 4 = 15 cells, so 3 of padding and the separating blank follow it.
  for (const Case& c : std::vector<Case>{
           {80,
            {"     COMPUTER           TYPE STATUS     ACCESS CPU       MEMORY    NETWORK   NET",
             "▸ *  @lab/node1         PERM online     [····]         —         — ······· — ON",
             "▸    @ada/build-farm-r… PERM offline    owner          —         — ······· — ON",
             "▸    @ann/日本語-box    EPHM offline    [····]         —         — ······· — ON", ""}},
           {100,
            {"     COMPUTER               TYPE STATUS     ACCESS  UPTIME SPACES CPU       MEMORY    NETWORK    NET",
             "▸ *  @lab/node1             PERM online     [····]  1h 02m      2         —         — ········ — ON",
             "▸    @ada/build-farm-runne… PERM offline    owner        —      —         —         — ········ — ON",
             "▸    @ann/日本語-box        EPHM offline    [····]       —      —         —         — ········ — ON", ""}},
       }) {
    tui::Buffer buf(tui::Rect{0, 0, c.width, 5});
    draw::render_list(buf, buf.area(), state, false, t0, t0);
    EXPECT_EQ(test::rows_of(buf), c.rows) << c.width << "\n" << test::joined(test::rows_of(buf));
  }
}

TEST(RenderList, ExpandedPanelScrollsIntoViewAtAnyWidth) {
  ComputersState state;
  std::vector<ComputerRow> rows;
  // Two digits keep the order by id the same as the order by number; without them n10 would sort
  // before n2 and the last row would not be n39.
  for (int i = 0; i < 40; ++i) rows.push_back(sized_computer("lab", fmt::format("n{:02}", i), true));
  state.install_rows(std::move(rows), "ada", {});
  state.select_last();
  state.model().expand_selected();
  const auto drawn = draw_list(state, 100, 21);  // 20 body rows
  EXPECT_EQ(drawn[20].rfind("  ╰──", 0), 0u) << "the panel's bottom on the last row: " << drawn[20];
  state.model().collapse_selected();
  // Drawn again before scroll is read, because only drawing knows the height: 40 rows less 20 body
  // rows leaves 20.
  draw_list(state, 100, 21);
  EXPECT_EQ(state.model().scroll, 20u);
  for (std::uint16_t w : {40, 71, 72, 120}) {
    state.model().expand_selected();
    const auto lines = draw_list(state, w, 21);
    EXPECT_FALSE(lines[0].empty()) << w;
  }
}

TEST(RenderDetail, TheListHandsTheWholeAreaToTheOpenDetailPage) {
  ComputersState state;
  auto r = sized_computer("lab", "node1", true);
  r.summary = "CI builds";
  state.install_rows({r}, "ada", {});
  state.detail_key = "lab/node1";
  const auto rows = draw_list(state, 100, 30);
  EXPECT_NE(rows[0].find(" COMPUTER @lab/node1  "), std::string::npos) << rows[0];
  EXPECT_NE(rows[3].find("SAMPLE waiting for telemetry"), std::string::npos) << rows[3];
  EXPECT_NE(test::joined(rows).find(" MACHINE TIMELINE "), std::string::npos);
}

}  // namespace
}  // namespace kavro::apps::computers
