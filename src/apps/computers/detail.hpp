#pragma once
// The detail page of one computer and the boxes it is made of: the summary with the
// computer's value columns, the CPU and memory trend panels, the mirrored network chart
// and the machine timeline. Nothing here keeps state between frames: the easing of the
// newest point and the spinner come from the instant each frame passes in.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/computers/draw_helpers.hpp"
#include "apps/computers/list_state.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/text.hpp"

namespace kavro::apps::computers::draw {

// " TAGS " and one chip per distinct trimmed tag, or "—" for a computer without tags.
std::vector<platform::tui::Span> tag_chips(const std::vector<std::string>& tags);
// " CONFIG   CPU      4  MEMORY      8g  DISK     50g": the configured or measured sizes.
platform::tui::Line capacity_line(std::string_view label, std::string_view cores, std::string_view memory,
                                  std::string_view disk);
// "4" for whole core counts, "1.5" otherwise, "—" when unknown.
std::string cores_text(std::optional<double> cores);
// Bars on a logarithmic scale shared by the caller's charts: `scale` is ln(1 + largest
// value shown). Upward bars stand on the bottom row, downward ones hang from the top.
std::vector<std::string> braille_column_chart(const Series& series, std::size_t width, std::size_t height, bool upward,
                                              double scale);
// The row's live uptime whether or not it runs: the reported seconds plus those since.
std::optional<std::uint64_t> uptime_since(const ComputerLiveInfo* info, Clock::time_point now);

void render_machine_timeline(platform::tui::Buffer& buf, platform::tui::Rect area, const ComputerRow& row,
                             const MetricSeries* series, const ComputerLiveInfo* info, LiveState live_state,
                             Clock::time_point now);
void render_metric_panels(platform::tui::Buffer& buf, platform::tui::Rect area, const MetricSeries* series,
                          const SampleTiming& timing);
void render_network_panel(platform::tui::Buffer& buf, platform::tui::Rect area, const MetricSeries* series,
                          const SampleTiming& timing);

// The page of `detail_key` (or of the selected row when that key is gone); `started` is
// when the view was made, the spinner's time base; `refreshing`, the window's refresh
// moment, turns the refresh spinner in place of the live badge.
void render_detail(platform::tui::Buffer& buf, platform::tui::Rect area, const ComputersState& state,
                   Clock::time_point started, bool nested, Clock::time_point now, bool refreshing = false);

}  // namespace kavro::apps::computers::draw
