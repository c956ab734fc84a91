#pragma once
// The small pieces the computers screens are drawn from: badges, number formats,
// fitting texts to widths, sparklines and braille charts. A text that fills a cell of a
// table is measured in display cells after sanitising (ui::pad_cells), so a name
// with wide characters, combining marks or control characters never moves a column.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/computers/list_state.hpp"
#include "common/ui/text.hpp"
#include "platform/tui/style.hpp"
#include "view_contract/app_view.hpp"
#include "view_contract/sample_timing.hpp"

namespace kavro::apps::computers::draw {

using Series = std::vector<std::optional<double>>;

// Differences this small count as none (a flat chart, an all-zero series).
inline constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

std::string type_label(std::string_view computer_type);
platform::tui::Color type_color(std::string_view label);
platform::tui::Color status_color(std::string_view status);
// "owner", "[····]" before the access arrived, else "[rwdx]" with "-" for missing letters.
std::string access_text(const ComputerRow& row);
platform::tui::Color access_color(const ComputerRow& row);
std::string format_uptime(std::optional<std::uint64_t> seconds);
std::string format_bytes(double bytes, bool rate);
std::string format_percent(std::optional<double> percent);
std::string truncate_middle(std::string_view text, std::size_t width);
std::string fit_right(std::string_view text, std::size_t width);
// Where `value` lies between `lo` and `hi`, in [0, 1]; 0.5 for a flat range. The operands
// are halved first, so extreme values from the service (±1e308) cannot overflow into a NaN
// that would index outside a chart. nullopt for a value that is not finite.
std::optional<double> fraction_between(double value, double lo, double hi);
std::string sparkline(const Series& series, std::size_t width);
Series tail_padded(const Series& series, std::size_t n);
// Dot rows (row 0 at the top, 4 per line) to braille text lines of `width` cells.
std::vector<std::string> braille_lines(const std::vector<std::vector<std::uint8_t>>& dots, std::size_t lines,
                                       std::size_t width);
std::vector<std::string> braille_line_chart(const Series& series, std::size_t width, std::size_t height);

// Received plus sent bytes per second, walked as the metric cells walk their series
// (gaps for missing sequence numbers and for intervals since the newest sample).
Series network_series(const MetricSeries& series, Clock::time_point now = Clock::now());

// Uptime now: the live info's uptime plus the seconds since it was observed, for a running row.
std::optional<std::uint64_t> uptime_now(const ComputerRow& row, const ComputerLiveInfo* info, Clock::time_point now);

// Stale when no sample arrived for max(3 s, 3 intervals).
bool is_stale(const MetricSeries& series, Clock::time_point now);

}  // namespace kavro::apps::computers::draw

namespace kavro::apps::computers {

using view_contract::sample_timing;
using view_contract::SampleTiming;

SampleTiming series_timing(const MetricSeries& series, Clock::time_point now);

// The redraw interval the live metrics ask of the shell: every 500 ms while any series
// holds samples (the eased newest value, the gaps of a late computer and the staleness
// badge follow the clock), none otherwise. The shell counts the 500 ms from its last
// frame, whatever drew it, and arriving samples ask for no frame of their own: what
// arrives within one half second is drawn once, and the header clock's frame each second
// is one of the two. Not the 50 ms of a smooth easing: with samples every second a series
// is always mid-interval, so the window would draw 20 frames a second for as long as it
// is open, 2 % of a core for a list of two computers; at 500 ms the newest value eases in
// by steps.
view_contract::FrameCadence series_cadence(const std::unordered_map<std::string, MetricSeries>& metrics);

}  // namespace kavro::apps::computers
