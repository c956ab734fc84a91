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
};
// The widths of the table's flexible columns for a table M characters wide.
Columns column_widths(std::size_t m);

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
