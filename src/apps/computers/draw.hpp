#pragma once
// The computers view's two screens: the list (a width-dependent table of computers with
// a machine panel under each expanded row) and the detail page of one computer.
#include <cstdint>
#include <string>
#include <vector>

#include "apps/computers/list_state.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/text.hpp"

namespace kavro::apps::computers::draw {

struct Columns {
  std::size_t status = 0, uptime = 0, spaces = 0, computer = 0, cpu = 0, memory = 0, network = 0;
  std::size_t type = 4, access = 6, net = 3;
};
// The widths of the table's flexible columns for a table M cells wide.
Columns column_widths(std::size_t m);

// The computer column ("@owner/id") is what names a row: a narrow table keeps it as
// wide as the widest name, up to this, and gives up the other columns first.
inline constexpr std::size_t kNameKept = 18;
// The list's columns for a table M cells wide whose widest name takes `name_cells`:
// column_widths, with UPTIME and SPACES, then NETWORK, then MEMORY left out whole where
// the metric columns would be too narrow to show a value (their room goes to the
// metrics); then narrowed by the kit's table rules where the name column would be
// narrower than the name (at most kNameKept): UPTIME, SPACES, NET, ACCESS, TYPE and
// STATUS dropped in that order. A column of width 0 is left out with the blank before
// it; the name takes what is left.
Columns list_columns(std::size_t m, std::size_t name_cells);

// The lines machine_panel_lines gives for `row`, whatever the width.
std::size_t machine_panel_height(const ComputerRow& row);
std::vector<platform::tui::Line> machine_panel_lines(const ComputerRow& row, const MetricSeries* series,
                                                     std::size_t width, bool selected, Clock::time_point now);

// Draws the list (or the detail page while one is open); writes back scroll and page height.
// `started` is when the view was made (the detail page's spinner counts from it); `now`
// is read once per frame so that every cell and chart of the frame sees one timing.
void render_list(platform::tui::Buffer& buf, platform::tui::Rect area, ComputersState& state, bool nested,
                 Clock::time_point started = {}, Clock::time_point now = Clock::now());

}  // namespace kavro::apps::computers::draw
