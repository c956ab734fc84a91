/*
 * Turns a conversation's performance samples into the words, numbers and coloured cells of the
 * telemetry charts. The timing is worked out first, because the status word, the value texts and
 * the series all read it. A series is then built with one point per cell, and the cells are drawn
 * from that series alone. Nothing is kept between calls, so a value moves on screen only because a
 * later clock gives a different progress or a different count of elapsed intervals.
 */
#include "apps/assistant/telemetry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>

#include "view_contract/half_second.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::assistant {
namespace {

using platform::tui::Color;
namespace palette = view_contract::palette;
using platform::tui::Line;
using platform::tui::Span;
using platform::tui::Style;
using Sample = services::live::ComputerPerfSample;

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr std::string_view kDash = "—";

// An S-shaped curve from 0 to 1 that is level at both ends, so a value starts and stops without a
// jerk. A progress of 0.25 gives 2.5 × 0.0625 = 0.156, and 0.5 gives 0.5. The clamp matters
// because the polynomial leaves the 0 to 1 range for progress outside it.
double smooth(double p) {
  p = std::clamp(p, 0.0, 1.0);
  return (3 - 2 * p) * p * p;
}

// The newest value of a field, eased from the one before it while the interval runs.
template <class Field>
std::optional<double> eased(const ConversationView& c, const SampleTiming& timing, Field field) {
  const auto& samples = c.perf_samples;
  if (samples.empty()) return std::nullopt;
  // A missing newest value ends the search here: an older value is not shown in its place. With a
  // newest value but nothing before it to ease from, the newest is returned whole.
  const std::optional<double> newest = samples.back().*field;
  if (!newest) return std::nullopt;
  if (samples.size() < 2) return newest;
  const std::optional<double> previous = samples[samples.size() - 2].*field;
  if (!previous) return newest;
  // From 40 to 60 at a progress of 0.25 this gives 40 + 20 × 0.156 = 43.1.
  return *previous + (*newest - *previous) * smooth(timing.progress);
}

// Drops a total of 0 or less, since raw_point divides by it.
std::optional<double> usable_total(const ConversationView& c) {
  const auto total = memory_total(c);
  return total && *total > 0 ? total : std::nullopt;
}

// The unsmoothed value of one sample on a chart: a percentage for memory, the reported percentage
// for the processor, and both directions summed for the network. The sum needs both rates, so a
// sample with only one of them leaves a gap in the chart, although metric_texts still prints the
// rate that is there.
std::optional<double> raw_point(const Sample& s, Metric metric, std::optional<double> total) {
  switch (metric) {
    case Metric::Mem:
      if (!s.memory_current_bytes || !total) return std::nullopt;
      return *s.memory_current_bytes / *total * 100;
    case Metric::Cpu: return s.cpu_percent;
    case Metric::Net:
      if (!s.network_rx_bytes_per_second || !s.network_tx_bytes_per_second) return std::nullopt;
      return *s.network_rx_bytes_per_second + *s.network_tx_bytes_per_second;
  }
  return std::nullopt;
}

// Stays at the largest value instead of wrapping to 0.
std::uint64_t saturating_next(std::uint64_t n) { return n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1; }

// Without a sequence number on both samples there is no proof of a gap, so they count as
// neighbours. Numbers 7 and 9 do not.
bool consecutive(const Sample& previous, const Sample& newest) {
  if (!previous.sequence || !newest.sequence) return true;
  return *newest.sequence == saturating_next(*previous.sequence);
}

// The clamp comes before the cast, because converting a number outside 0 to 255 to a byte is
// undefined.
std::uint8_t channel(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

}  // namespace

TelemetryClock telemetry_timing(const ConversationView& c, std::chrono::steady_clock::time_point now) {
  TelemetryClock out;
  std::optional<std::chrono::steady_clock::time_point> tick;
  if (!c.perf_samples.empty()) {
    const Sample& newest = c.perf_samples.back();
    out.interval_ms = std::max<std::uint64_t>(newest.interval_ms, 1);
    // Without a sample, or without an arrival time on the newest one, the tick stays empty and the
    // timing is worked out from the anchor alone.
    if (newest.received_at) tick = view_contract::next_half_second_tick(*newest.received_at);
  }
  out.timing = view_contract::sample_timing(c.perf_anchor, tick, out.interval_ms, now);
  return out;
}

// The checks run from the broadest cause to the narrowest and the first match wins, so a lost
// connection hides whatever the samples would say. A reported status of LIVE does not end the
// search: the local checks below may still find that samples are absent or late.
std::pair<std::string, Color> telemetry_status(const ConversationView& c, const SampleTiming& timing,
                                               std::uint64_t interval_ms) {
  if (!c.connected) return {"DISCONNECTED", palette::kMuted};
  if (c.session_state == "none") return {"NO RUNTIME", palette::kMuted};
  if (c.telemetry_status && *c.telemetry_status != "LIVE") return {*c.telemetry_status, palette::kWarning};
  if (c.telemetry_state == 0) return {"UNAVAILABLE", palette::kMuted};
  if (c.perf_samples.empty()) return {"WAITING", palette::kWarning};
  if (timing.stale_age) {
    // The cast cuts off the fraction, so an age of 2.9 seconds reads as 2s.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*timing.stale_age).count();
    return {fmt::format("DELAYED {}s", seconds), palette::kWarning};
  }
  // An interval of 500 ms reads as 2 HZ. The lower bound of 1 keeps a caller's 0 from dividing by
  // zero.
  const double hz = 1000.0 / static_cast<double>(std::max<std::uint64_t>(interval_ms, 1));
  return {fmt::format("{:.0f} HZ", hz), palette::kCyan};
}

std::optional<double> memory_total(const ConversationView& c) {
  // A capacity that is present but lacks a memory size does not stop the loop; the next one is
  // tried.
  for (const auto* capacity : {&c.telemetry_capacity, &c.machine_capacity}) {
    if (*capacity && (*capacity)->memory_bytes) return (*capacity)->memory_bytes;
  }
  return std::nullopt;
}

MetricTexts metric_texts(const ConversationView& c, const SampleTiming& timing) {
  MetricTexts out{std::string(kDash), std::string(kDash), std::string(kDash)};
  if (c.perf_samples.empty()) return out;
  if (auto used = eased(c, timing, &Sample::memory_current_bytes)) {
    // Usage is shown even when the total is unknown, with a dash in the total's place.
    const auto total = usable_total(c);
    out.mem = fmt::format("{} / {}", format_size_short(*used), total ? format_size_short(*total) : std::string(kDash));
  }
  if (auto cpu = eased(c, timing, &Sample::cpu_percent)) out.cpu = fmt::format("{:.1f}%", *cpu);
  // Each direction has its own dash, so one missing rate does not hide the other.
  out.net = fmt::format("↓{} ↑{}", format_rate(eased(c, timing, &Sample::network_rx_bytes_per_second)),
                        format_rate(eased(c, timing, &Sample::network_tx_bytes_per_second)));
  return out;
}

// Collects one raw value per sample, eases the last, inserts empty points for lost samples and for
// time since the newest, then cuts or pads at the old end. The newest time is therefore at the
// right edge whatever the number of samples.
TelemetrySeries build_series(const ConversationView& c, Metric metric, const SampleTiming& timing, std::size_t width) {
  // Returning here also keeps a width of 0 from wrapping around in the subtraction below.
  if (width <= 1) return {};
  const std::size_t n = width - 1;
  const auto& samples = c.perf_samples;
  const std::optional<double> total = metric == Metric::Mem ? usable_total(c) : std::nullopt;

  std::vector<std::optional<double>> raw;
  raw.reserve(samples.size());
  for (const Sample& s : samples) raw.push_back(raw_point(s, metric, total));
  // Only the newest point moves, and only during its own interval. Once an interval has elapsed it
  // stands at its full value.
  if (timing.elapsed_intervals == 0 && raw.size() >= 2) {
    const std::size_t last = raw.size() - 1;
    // Across a gap the newest value is drawn whole, as the point before it on the chart is an
    // empty one.
    if (consecutive(samples[last - 1], samples[last]) && raw[last - 1] && raw[last]) {
      raw[last] = *raw[last - 1] + (*raw[last] - *raw[last - 1]) * smooth(timing.progress);
    }
  }

  TelemetrySeries points;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Sequence numbers 7 and 10 put two empty points between their samples. The comparison keeps a
    // repeated or restarted number from wrapping in the subtraction, and the cap at the chart's
    // size keeps a huge jump from allocating a huge series.
    if (i > 0 && samples[i].sequence && samples[i - 1].sequence && *samples[i].sequence > *samples[i - 1].sequence) {
      const std::uint64_t missing = *samples[i].sequence - *samples[i - 1].sequence - 1;
      points.insert(points.end(), static_cast<std::size_t>(std::min<std::uint64_t>(n, missing)), std::nullopt);
    }
    points.push_back(raw[i]);
  }
  if (timing.elapsed_intervals > 0) {
    points.insert(points.end(), static_cast<std::size_t>(std::min<std::uint64_t>(n, timing.elapsed_intervals)),
                  std::nullopt);
  }
  // Cutting comes before padding: the count of padding points would wrap if the series were still
  // longer than the chart. With room for 10 points and 4 present, 6 empty ones go in front.
  if (points.size() > n) points.erase(points.begin(), points.end() - static_cast<std::ptrdiff_t>(n));
  points.insert(points.begin(), n - points.size(), std::nullopt);
  return points;
}

Line sparkline_cells(const TelemetrySeries& series, Color colour, double phase, bool zero_floor) {
  static constexpr std::string_view kLevels[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
  Line line;
  const std::size_t n = series.size();
  if (n == 0) return line;
  bool any = false;
  double hi = 0;
  double lo = 0;
  for (const auto& point : series) {
    // Values that are not numbers stay out of the range; as the first value seen, one would remain
    // in both bounds, since comparisons with it are false.
    if (!point || std::isnan(*point)) continue;
    // The first value replaces the initial 0 in both bounds, so a series between 40 and 60 uses
    // the full height.
    hi = any ? std::max(hi, *point) : *point;
    lo = any ? std::min(lo, *point) : *point;
    any = true;
  }
  const bool flat = std::fabs(hi - lo) <= kEpsilon;
  const bool floored = zero_floor && std::fabs(hi) <= kEpsilon;

  // Zero at phases 0 and 1 and strongest at 0.5, so the glow fades out before it jumps back to its
  // starting cell.
  const double pulse = std::max(std::sin(std::numbers::pi * phase), 0.0);
  const double d = static_cast<double>(n - 1);
  const double f = std::min(d, 5.0);
  // The glow crosses at most the last five steps. With 40 cells its centre runs from 34 to 39, and
  // with 3 cells from 0 to 2.
  const double centre = d - f + phase * f;
  const double low[3] = {20, 29, 43};
  double high[3] = {255, 255, 255};
  if (colour.kind == platform::tui::ColorKind::Rgb) {
    high[0] = colour.r;
    high[1] = colour.g;
    high[2] = colour.b;
  }
  constexpr double kGlow[3] = {194, 227, 255};

  line.spans.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    const std::optional<double>& point = series[j];
    if (!point) {
      line.push(Span("·", Style{}.with_fg(palette::kTrack)));
      continue;
    }
    const double jd = static_cast<double>(j);
    // Brightness rises from 0.24 at the oldest cell to 1 at the newest. A single cell is handled
    // apart because the division would be 0 by 0.
    const double ramp = n == 1 ? 1.0 : std::clamp(std::pow(jd / d, 0.82) * 0.76 + 0.24, 0.0, 1.0);
    // At full pulse the centre cell moves 34% of the way to the glow colour, and a cell 1.25
    // columns away about 21%.
    const double glow = std::min(std::exp(-0.5 * std::pow((jd - centre) / 1.25, 2)) * pulse * 0.34, 1.0);
    std::uint8_t rgb[3];
    for (int k = 0; k < 3; ++k) {
      const double base = channel(low[k] + ramp * (high[k] - low[k]));
      rgb[k] = channel(base + (kGlow[k] - base) * glow);
    }
    double level = 0;
    if (flat) {
      // A flat series has no range to divide by. Its 3.5 rounds to index 4, near the middle of the
      // eight levels.
      level = floored ? 0 : 3.5;
    } else {
      // In a range of 40 to 60, a value of 55 is 75% of the height, level 5.25, and so index 5.
      level = std::clamp((*point - lo) / (hi - lo) * 100, 0.0, 100.0) * 7 / 100;
    }
    // A point that is not a number has no height of its own: it sits on the floor.
    const std::size_t index = std::isnan(level) ? 0 : std::min<std::size_t>(static_cast<std::size_t>(std::round(level)), 7);
    line.push(Span(std::string(kLevels[index]), Style{}.with_fg(Color::rgb(rgb[0], rgb[1], rgb[2]))));
  }
  return line;
}

std::string format_size_short(double x) {
  static constexpr std::string_view kUnits[] = {"B", "K", "M", "G"};
  // With 0.0 as the first argument, a value that is not a number also becomes 0, as do negative
  // sizes.
  x = std::max(0.0, x);
  std::size_t divisions = 0;
  // Division stops at G, so larger sizes keep growing in that unit: 2048 G is printed as 2048G.
  while (x >= 1024 && divisions < 3) {
    x /= 1024;
    ++divisions;
  }
  if (divisions > 0 && x < 10) return fmt::format("{:.1f}{}", x, kUnits[divisions]);
  return fmt::format("{:.0f}{}", x, kUnits[divisions]);
}

std::string format_rate(std::optional<double> bytes_per_second) {
  if (!bytes_per_second) return std::string(kDash);
  return format_size_short(*bytes_per_second) + "/s";
}

}  // namespace kavro::apps::assistant
