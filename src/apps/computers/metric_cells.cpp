/*
 * Turns a computer's stored samples into a charted series with gaps and a newest value as text,
 * then lays both out as fixed-width cells. series_timing places the caller's instant against the
 * samples; timed_series walks all of them, while newest_value reaches the same number from the
 * last two. For a list, metric_texts comes first, metric_text_widths sizes the columns from its
 * result, and the second metric_cells adds the series to those texts. No state is kept between
 * calls, so the results match only when every call gets the same instant.
 */
#include "apps/computers/metric_cells.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/text/utf8.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::computers::draw {
namespace {

namespace pal = view_contract::palette;

std::string or_dash(const std::optional<double>& value, std::string (*format)(double)) {
  return value ? format(*value) : std::string("—");
}

// The newest of two values moved towards over an interval, easing in and out.
double eased(double from, double to, double progress) {
  // Progress 0 gives `from` and 1 gives `to`, with a flat slope at both ends: from 10 to 20 at
  // progress 0.25 the factor is 2.5 * 0.0625 = 0.15625, which gives 11.5625.
  return from + (to - from) * (3 - 2 * progress) * progress * progress;
}

MetricCell cell_of(Series samples, std::size_t elapsed, std::string (*format)(double)) {
  MetricCell cell;
  // The text has to be read before the next line moves the series into the cell.
  cell.text = or_dash(current_value(samples, elapsed), format);
  cell.samples = std::move(samples);
  return cell;
}

std::string rate_text(double v) { return format_bytes(v, true); }

}  // namespace

std::string percent_text(double v) { return format_percent(v); }
std::string bytes_text(double v) { return format_bytes(v, false); }

NetworkState network_state(const ComputerRow& row, const ComputerLiveInfo* info, const MetricSeries* series) {
  // NotReported matches neither test, so a link that has said nothing about the network falls
  // through to the measured capacity instead of counting as off.
  if (info && info->network == NetworkByte::On) return NetworkState::On;
  if (info && info->network == NetworkByte::Off) return NetworkState::Off;
  if (series && series->capacity && series->capacity->network_access) {
    return *series->capacity->network_access ? NetworkState::On : NetworkState::Off;
  }
  switch (parse_network_egress(row.network)) {
    case Egress::On: return NetworkState::On;
    case Egress::Off: return NetworkState::Off;
    default: return NetworkState::Unknown;
  }
}

Series network_series(const MetricSeries& series, Clock::time_point now) {
  return timed_series(series, series_timing(series, now), network_value);
}

std::optional<double> cpu_value(const services::live::ComputerPerfSample& sample) { return sample.cpu_percent; }
std::optional<double> memory_value(const services::live::ComputerPerfSample& sample) { return sample.memory_current_bytes; }
std::optional<double> network_value(const services::live::ComputerPerfSample& sample) {
  if (sample.network_rx_bytes_per_second) {
    return *sample.network_rx_bytes_per_second + sample.network_tx_bytes_per_second.value_or(0);
  }
  return sample.network_tx_bytes_per_second;
}

Series timed_series(const MetricSeries& series, const SampleTiming& timing, SampleValue value) {
  Series out;
  // One entry a sample, and the trailing gaps: a list frame builds three of these for
  // every row on screen.
  out.reserve(series.samples.size() + static_cast<std::size_t>(std::min<std::uint64_t>(timing.elapsed_intervals, kMaxGapRun)));
  const services::live::ComputerPerfSample* previous = nullptr;
  for (const auto& sample : series.samples) {
    // A gap needs a sequence number on both samples and a jump of more than one. A number that
    // repeats or starts again lower adds none, and the test also keeps the unsigned subtraction
    // below from wrapping. From 7 to 10, two samples are missing.
    if (previous && previous->sequence && sample.sequence && *sample.sequence > *previous->sequence + 1) {
      const std::uint64_t missing = *sample.sequence - *previous->sequence - 1;
      out.insert(out.end(), static_cast<std::size_t>(std::min<std::uint64_t>(missing, kMaxGapRun)), std::nullopt);
    }
    out.push_back(value(sample));
    previous = &sample;
  }
  if (timing.elapsed_intervals > 0) {
    out.insert(out.end(), static_cast<std::size_t>(std::min<std::uint64_t>(timing.elapsed_intervals, kMaxGapRun)),
               std::nullopt);
  } else if (out.size() >= 2 && out[out.size() - 2] && out.back()) {
    // Only the copy in `out` is eased; the stored sample keeps its value. A gap just before the
    // newest value leaves nothing to ease from, so that value is shown as it is.
    out.back() = eased(*out[out.size() - 2], *out.back(), timing.progress);
  }
  return out;
}

std::optional<double> newest_value(const MetricSeries& series, const SampleTiming& timing, SampleValue value) {
  const auto& samples = series.samples;
  if (samples.empty()) return std::nullopt;
  const auto last = value(samples.back());
  if (timing.elapsed_intervals > 0 || samples.size() < 2 || !last) return last;
  const auto& before = samples[samples.size() - 2];
  // timed_series would put a gap between these two samples, so the earlier value must count as
  // absent here too. If the rules for gaps or easing change in one function, they must change in
  // the other, or the text and the end of the chart disagree.
  const bool gap = before.sequence && samples.back().sequence && *samples.back().sequence > *before.sequence + 1;
  const auto previous = gap ? std::nullopt : value(before);
  return previous ? eased(*previous, *last, timing.progress) : *last;
}

std::optional<double> current_value(const Series& series, std::size_t elapsed) {
  // Covers an empty series and keeps the index from wrapping. With three samples and two trailing
  // gaps the size is 5 and `elapsed` is 2, so index 2 is read, the third sample.
  if (series.size() <= elapsed) return std::nullopt;
  return series[series.size() - 1 - elapsed];
}

MetricCells metric_cells(const MetricSeries* series, Clock::time_point now) {
  MetricCells cells;
  if (!series) return cells;
  const SampleTiming timing = series_timing(*series, now);
  // The cap must equal the one on the trailing gaps in timed_series. After 300 intervals only 120
  // gaps are appended, and stepping back 300 entries would miss the newest sample.
  const auto elapsed = static_cast<std::size_t>(std::min<std::uint64_t>(timing.elapsed_intervals, kMaxGapRun));
  cells.cpu = cell_of(timed_series(*series, timing, cpu_value), elapsed, percent_text);
  cells.memory = cell_of(timed_series(*series, timing, memory_value), elapsed, bytes_text);
  cells.network = cell_of(timed_series(*series, timing, network_value), elapsed, rate_text);
  return cells;
}

MetricCells metric_cells(const MetricSeries* series, Clock::time_point now, MetricCells texts) {
  if (!series) return texts;
  const SampleTiming timing = series_timing(*series, now);
  texts.cpu.samples = timed_series(*series, timing, cpu_value);
  texts.memory.samples = timed_series(*series, timing, memory_value);
  texts.network.samples = timed_series(*series, timing, network_value);
  return texts;
}

MetricCells metric_texts(const MetricSeries* series, Clock::time_point now) {
  MetricCells cells;
  if (!series) return cells;
  const SampleTiming timing = series_timing(*series, now);
  cells.cpu.text = or_dash(newest_value(*series, timing, cpu_value), percent_text);
  cells.memory.text = or_dash(newest_value(*series, timing, memory_value), bytes_text);
  cells.network.text = or_dash(newest_value(*series, timing, network_value), rate_text);
  return cells;
}

MetricTextWidths metric_text_widths(const std::vector<MetricCells>& cells) {
  if (cells.empty()) return {};
  MetricTextWidths widths{0, 0, 0};
  for (const auto& c : cells) {
    // Characters are counted rather than bytes, because the dash for a missing value takes several
    // bytes but one character.
    widths.cpu = std::max(widths.cpu, platform::text::char_count(c.cpu.text));
    widths.memory = std::max(widths.memory, platform::text::char_count(c.memory.text));
    widths.network = std::max(widths.network, platform::text::char_count(c.network.text));
  }
  return widths;
}

std::string metric_cell_text(const MetricCell& cell, std::size_t width, std::size_t value_width) {
  if (width == 0) return {};
  // A trend needs at least two columns: with a value width of 6, a width of 8 would leave one, so
  // the value stands alone, and a width of 9 leaves two. The test also keeps the subtraction below
  // from wrapping.
  if (width <= value_width + 2) return fit_right(cell.text, width);
  const std::size_t spark = width - value_width - 1;
  // Blanks take the place of a missing trend so that the value stays in its column.
  const std::string trend = cell.samples.empty() ? std::string(spark, ' ') : sparkline(cell.samples, spark);
  return trend + " " + fit_right(cell.text, value_width);
}

std::pair<std::string, platform::tui::Color> network_cell_text(const MetricCell& cell, std::size_t width,
                                                               std::size_t value_width, NetworkState state) {
  bool any_present = false;
  bool any_positive = false;
  bool all_zero = true;
  for (const auto& v : cell.samples) {
    if (!v) continue;
    any_present = true;
    if (*v > 0) any_positive = true;
    // The negated comparison makes a NaN clear the flag as well, so such a series is not drawn as
    // idle.
    if (!(std::fabs(*v) <= kEpsilon)) all_zero = false;
  }
  // Any rate above 0 counts as traffic here, even one within kEpsilon that the baseline below
  // still treats as zero.
  const platform::tui::Color colour = state == NetworkState::Off && !any_positive ? pal::kMuted : pal::kCyan;
  if (width == 0) return {std::string(), colour};
  if (width <= value_width + 2) return {fit_right(cell.text, width), colour};
  const std::size_t spark = width - value_width - 1;
  std::string trend = sparkline(cell.samples, spark);
  // `all_zero` also stays true when every entry is a gap, so `any_present` keeps such a series out
  // of the idle case.
  if (any_present && all_zero) {
    // An idle link: a flat baseline rather than a row of mid-height blocks.
    std::string flat;
    for (const auto& v : tail_padded(cell.samples, spark)) flat += v ? "▁" : "·";
    trend = std::move(flat);
  }
  return {trend + " " + fit_right(cell.text, value_width), colour};
}

}  // namespace kavro::apps::computers::draw
