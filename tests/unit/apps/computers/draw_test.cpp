#include "apps/computers/draw.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/screen.hpp"

namespace kavro::apps::computers {
namespace {

namespace tui = platform::tui;

ComputerRow row(std::string owner, std::string id, bool running) {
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

std::vector<std::string> draw_list(ComputersState& state, std::uint16_t w, std::uint16_t h) {
  tui::Buffer buf(tui::Rect{0, 0, w, h});
  draw::render_list(buf, buf.area(), state, false);
  return test::rows_of(buf);
}

TEST(RenderList, HeaderRowsAndMessages) {
  ComputersState state;
  EXPECT_NE(test::joined(draw_list(state, 80, 6)).find("Loading accessible computers…"), std::string::npos);
  state.install_rows({}, "ada", {});
  EXPECT_NE(test::joined(draw_list(state, 80, 6)).find("No accessible computers were found"), std::string::npos);
  auto fav = row("lab", "node1", true);
  fav.tags = {"fav", "like"};
  fav.dirty = true;
  state.install_rows({fav, row("ada", "box", false)}, "ada", {});
  const auto rows = draw_list(state, 80, 6);
  EXPECT_EQ(rows[0], "     COMPUTER           TYPE STATUS     ACCESS  UPTIME SPACES CPU  MEM… NET… NET");
  EXPECT_EQ(rows[1].rfind("▸ *+ @lab/node1         PERM online*    [····]", 0), 0u) << rows[1];
  EXPECT_NE(rows[2].find("owner"), std::string::npos);
  EXPECT_NE(rows[1].find("ON"), std::string::npos);
  state.model().search.query = "zzz";
  EXPECT_NE(test::joined(draw_list(state, 80, 6)).find("No computers match this search"), std::string::npos);
}

TEST(RenderList, ExpandedPanelScrollsIntoViewAtAnyWidth) {
  ComputersState state;
  std::vector<ComputerRow> rows;
  for (int i = 0; i < 40; ++i) rows.push_back(row("lab", fmt::format("n{:02}", i), true));
  state.install_rows(std::move(rows), "ada", {});
  state.select_last();
  state.expand_selected();
  const auto drawn = draw_list(state, 100, 21);  // 20 body rows
  EXPECT_EQ(drawn[20].rfind("  ╰──", 0), 0u) << "the panel's bottom on the last row: " << drawn[20];
  state.collapse_selected();
  draw_list(state, 100, 21);
  EXPECT_EQ(state.model().scroll, 20u);
  for (std::uint16_t w : {40, 71, 72, 120}) {
    state.expand_selected();
    const auto lines = draw_list(state, w, 21);
    EXPECT_FALSE(lines[0].empty()) << w;
  }
}

TEST(RenderDetail, TheListHandsTheWholeAreaToTheOpenDetailPage) {
  ComputersState state;
  auto r = row("lab", "node1", true);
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
