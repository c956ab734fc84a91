#pragma once
// The computed half of the session preview's TELEMETRY block: where the sample stream
// stands in time, the status word, the value texts and the chart series with their
// cells. Each is a pure function of the conversation and the clock given, recomputed on
// every frame: the newest value eases in over one sample interval, time without samples
// scrolls the charts left, and a glow travels over the newest points once per interval.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/assistant/conversation_view.hpp"
#include "platform/tui/style.hpp"
#include "platform/tui/text.hpp"
#include "view_contract/sample_timing.hpp"

namespace kavro::apps::assistant {

using view_contract::SampleTiming;

// A chart's points, oldest first; an empty point is time without a value.
using TelemetrySeries = std::vector<std::optional<double>>;

enum class Metric : std::uint8_t { Mem, Cpu, Net };

struct TelemetryClock {
  SampleTiming timing;
  std::uint64_t interval_ms = 500;  // the newest sample's interval, at least 1 ms
};

struct MetricTexts {
  std::string mem;
  std::string cpu;
  std::string net;
};

TelemetryClock telemetry_timing(const ConversationView& c, std::chrono::steady_clock::time_point now);

// The word on the TELEMETRY header line and its colour.
std::pair<std::string, platform::tui::Color> telemetry_status(const ConversationView& c, const SampleTiming& timing,
                                                              std::uint64_t interval_ms);

// The machine's memory from the telemetry's capacity, else from the machine snapshot's.
// Percentages and the MEM total use it only when it is above 0.
std::optional<double> memory_total(const ConversationView& c);

MetricTexts metric_texts(const ConversationView& c, const SampleTiming& timing);

// Exactly `width` − 1 points (none for a width of 1 or less).
TelemetrySeries build_series(const ConversationView& c, Metric metric, const SampleTiming& timing, std::size_t width);

// One single-column cell per point, oldest on the left. `zero_floor`: a flat series of
// zeros sits on the lowest level rather than in the middle.
platform::tui::Line sparkline_cells(const TelemetrySeries& series, platform::tui::Color colour, double phase,
                                    bool zero_floor);

// 512B, 1.5K, 20M, 3.0G.
std::string format_size_short(double bytes);
// "{size}/s"; "—" when absent.
std::string format_rate(std::optional<double> bytes_per_second);

}  // namespace kavro::apps::assistant
