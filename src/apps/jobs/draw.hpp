#pragma once
// The body of the jobs window: the fitted jobs table with its heat-map cards, the job
// page with its runs, and the pieces both draw with (status colours, cut cells, age and
// duration texts, the heat scale, card borders and field rows, the job detail block).
// Widths count characters (Unicode scalar values), not terminal cells.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/jobs/list_state.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/style.hpp"
#include "platform/tui/text.hpp"
#include "view_contract/status_colour.hpp"

namespace kavro::apps::jobs::draw {

using platform::tui::Color;
using platform::tui::Line;
using Instant = std::chrono::system_clock::time_point;

// ---- Pieces ----
// Widths are terminal cells, so that a wide character or an escape sequence in a name
// never moves the column after it.
// At most n cells; a longer text is cut by whole graphemes and ends in "…".
std::string truncate(std::string_view text, std::size_t n);
// Cut to the width and padded on the right to it.
std::string fit_cell(std::string_view text, std::size_t width);
std::string align_right(std::string_view text, std::size_t width);
std::size_t cells_of(std::string_view text);
// Without leading and trailing spaces, tabs and line breaks.
std::string trim_text(std::string_view text);
using view_contract::run_status_colour;
// "12s ago", "3min ago", …, "now" for a future time, "—" when it does not read.
std::string age_text(std::string_view timestamp, Instant now);
// "250ms", "42.5s", "1m 59s", "1h 2m".
std::string duration_text(double seconds);
Color heat_color(double intensity);
struct Junction {
  std::size_t position;
  std::string_view glyph;
};
Line border_line(std::size_t width, std::string_view left, std::string_view right, std::optional<std::string> title,
                 std::optional<Junction> junction, std::optional<Color> background);
Line field_row(std::size_t width, std::string_view label, std::string_view value, bool first, std::size_t left,
               const std::optional<Line>& right_line, std::size_t right, bool boxed, std::optional<Color> background);
// A run's card on the job page, `w` cells wide.
std::vector<Line> run_card(const JobRunRow& run, std::size_t w, bool cursor);
// 12 lines boxed (the card under a list row), 11 plain (the job page's head).
std::vector<Line> job_detail_lines(const JobRow& row, const RunHistory* history, std::size_t width, bool boxed,
                                   bool selected, Instant now, Clock::time_point mono_now);

// ---- The jobs table ----
enum class JobColumn : std::uint8_t {
  JobId, Type, Shared, Status, Trigger, Schedule, NextRun, Steps, Runs, Activity, Views, Name, LastRun
};
struct JobsTableLayout {
  std::vector<std::pair<JobColumn, std::size_t>> columns;
  std::array<std::size_t, 5> cron_widths{3, 4, 3, 3, 3};
  std::array<std::size_t, 3> activity_widths{1, 1, 1};
  std::size_t activity_gap = 5;
  bool owner_prefix = false;
};
std::string job_id_text(const JobRow& row, bool owner_prefix);
// The columns for the rows at this width: dropped, narrowed and grown in a fixed order.
JobsTableLayout table_layout(const JobsState& state, std::span<const std::size_t> visible, std::size_t width,
                             Instant now);
std::string header_text(const JobsTableLayout& layout, bool sub_row);

// Draws the list, or the job page when one is open for a job still listed. Writes back
// the list's scroll and viewport and the page's run cursor, scroll and height. The page's
// title turns the refresh spinner while `refreshing` (the window's refresh moment).
void render(platform::tui::Buffer& buf, platform::tui::Rect area, JobsState& state, bool nested,
            Instant now = std::chrono::system_clock::now(), Clock::time_point mono_now = Clock::now(),
            bool refreshing = false);
void render_page(platform::tui::Buffer& buf, platform::tui::Rect area, JobsState& state, const JobRow& row,
                 bool nested, Instant now, Clock::time_point mono_now, bool refreshing);

}  // namespace kavro::apps::jobs::draw
