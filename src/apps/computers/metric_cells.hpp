#pragma once
// The three live value columns of a computer (CPU, memory, network) as the list and the
// detail page show them: the series to chart, walked from the stored samples with gaps
// for lost samples and for the time since the newest one, and the newest value as text.
// Both screens read the clock once per frame and pass that instant to every cell, so
// all cells, charts and the timeline of a frame agree on the timing.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/computers/draw_helpers.hpp"
#include "apps/computers/list_state.hpp"
#include "platform/tui/style.hpp"

namespace kavro::apps::computers::draw {

struct MetricCell {
  Series samples;
  std::string text = "—";
};

struct MetricCells {
  MetricCell cpu;
  MetricCell memory;
  MetricCell network;
};

struct MetricTextWidths {
  std::size_t cpu = 1;
  std::size_t memory = 1;
  std::size_t network = 1;
};

enum class NetworkState { On, Off, Unknown };

// What the live link says, else what the measured capacity says, else the configured
// setting; a setting that is not set counts as unknown.
NetworkState network_state(const ComputerRow& row, const ComputerLiveInfo* info, const MetricSeries* series);

// A run of missing sequence numbers, or of intervals without a sample, is drawn as at
// most this many gaps.
inline constexpr std::size_t kMaxGapRun = 120;

using SampleValue = std::optional<double> (*)(const services::live::ComputerPerfSample&);

std::optional<double> cpu_value(const services::live::ComputerPerfSample& sample);
std::optional<double> memory_value(const services::live::ComputerPerfSample& sample);
// Received plus sent (a missing sent rate counts as 0), sent alone, or nothing.
std::optional<double> network_value(const services::live::ComputerPerfSample& sample);

// A value as the metric cells and trend panels show it.
std::string percent_text(double v);
std::string bytes_text(double v);

// One value per stored sample, oldest first, with a gap per missing sequence number;
// then `elapsed_intervals` gaps, or, when none has elapsed, the newest of two present
// values eased in over the interval.
Series timed_series(const MetricSeries& series, const SampleTiming& timing, SampleValue value);
// The entry `elapsed` places before the end: the newest real sample once gaps follow it.
std::optional<double> current_value(const Series& series, std::size_t elapsed);
// current_value(timed_series(series, timing, value), elapsed) without walking the series.
std::optional<double> newest_value(const MetricSeries& series, const SampleTiming& timing, SampleValue value);

MetricCells metric_cells(const MetricSeries* series, Clock::time_point now);
// metric_cells with the texts metric_texts gave for the same series and instant: the
// list sizes its columns from every row's texts and then walks only the rows on screen.
MetricCells metric_cells(const MetricSeries* series, Clock::time_point now, MetricCells texts);
// The cells' texts alone, with no series: what sizes the value columns over every row,
// at the cost of the newest samples only (a 512-sample series walked three times per
// row made up most of a 200-row frame).
MetricCells metric_texts(const MetricSeries* series, Clock::time_point now);
MetricTextWidths metric_text_widths(const std::vector<MetricCells>& cells);

// A sparkline, one blank and the value right-fitted to `value_width`; only the value when
// the column is too narrow for a trend. Exactly `width` characters.
std::string metric_cell_text(const MetricCell& cell, std::size_t width, std::size_t value_width);
// The same for the network column, which draws an idle link as a flat baseline, and its
// colour (muted only for a link that is off and carried nothing).
std::pair<std::string, platform::tui::Color> network_cell_text(const MetricCell& cell, std::size_t width,
                                                               std::size_t value_width, NetworkState state);

}  // namespace kavro::apps::computers::draw
