/*
 * Draws the CPU and memory panels side by side and the network panel, straight into the terminal
 * buffer. The two entry points turn the metric series into lists of optional readings, where an
 * empty entry is a gap, then measure the newest part that fits the chart. Those figures go into
 * the block's title, so measuring comes before the frame is rendered, and the chart is drawn
 * inside it last. CPU and memory share one routine and differ only in their PanelKind. Nothing is
 * kept between calls, and a null series still gives a framed panel.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "apps/computers/detail.hpp"
#include "apps/computers/metric_cells.hpp"
#include "platform/tui/block.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::computers::draw {
namespace {

namespace tui = platform::tui;
namespace pal = view_contract::palette;
using tui::Color;
using tui::Line;
using tui::Span;

constexpr Color kReceived = view_contract::palette::kReceived;
constexpr Color kSent = view_contract::palette::kSent;
constexpr Color kMidline = view_contract::palette::kMidline;

// One channel of a gradient: base + span × t, rounded and kept within a byte.
struct Gradient {
  // Each channel is a start value and the span added by t = 1. The CPU gradient runs from (31, 72,
  // 119) at t = 0 to (77, 167, 235) at t = 1.
  double r, dr, g, dg, b, db;
  Color at(double t) const {
    const auto channel = [t](double base, double span) {
      // The clamp has to come before the cast: converting a double outside 0 to 255 to a byte is
      // undefined.
      return static_cast<std::uint8_t>(std::clamp(std::round(base + span * t), 0.0, 255.0));
    };
    return Color::rgb(channel(r, dr), channel(g, dg), channel(b, db));
  }
};

struct PanelKind {
  const char* label;
  Color colour;
  SampleValue value;
  std::string (*text)(double);
  Gradient gradient;
};

constexpr PanelKind kCpuPanel{"CPU", pal::kAccent, cpu_value, percent_text, {31, 46, 72, 95, 119, 116}};
constexpr PanelKind kMemoryPanel{"MEMORY", pal::kMemory, memory_value, bytes_text, {24, 44, 48, 78, 88, 126}};

// Copies the tail of the series. With 5 readings, n = 3 gives the last 3 and n = 8 gives all 5;
// the min keeps the start iterator from moving before begin().
Series newest(const Series& series, std::size_t n) {
  const std::size_t keep = std::min(n, series.size());
  return Series(series.end() - static_cast<std::ptrdiff_t>(keep), series.end());
}

struct Range {
  std::optional<double> average, peak, low, high;
};

// Gaps count neither in the sum nor in the divisor: {10, gap, 30} averages 20, with low 10 and
// high 30. A window of gaps alone leaves all four values empty.
Range range_of(const Series& window) {
  Range out;
  double sum = 0;
  std::size_t count = 0;
  for (const auto& v : window) {
    if (!v) continue;
    sum += *v;
    ++count;
    out.low = out.low ? std::min(*out.low, *v) : *v;
    out.high = out.high ? std::max(*out.high, *v) : *v;
    // A NaN taken as the first peak would stay, since std::max keeps its first argument when the
    // comparison is false.
    if (!std::isnan(*v)) out.peak = out.peak ? std::max(*out.peak, *v) : *v;
  }
  if (count > 0) out.average = sum / static_cast<double>(count);
  return out;
}

std::string text_or_dash(const std::optional<double>& v, std::string (*text)(double)) {
  return v ? text(*v) : std::string("—");
}

void render_panel(tui::Buffer& buf, tui::Rect area, const PanelKind& kind, const Series& series, std::size_t elapsed) {
  tui::Block block = tui::Block::bordered();
  block.border_style = pal::fg(pal::kBorder);
  const tui::Rect inner = tui::inner(block, area);
  const std::size_t w = inner.width;
  // The marker column takes 8 cells and needs a chart of at least 8 beside it, so it appears from
  // an inner width of 16. At w = 20, c is 8 and the chart gets 12; at w = 15 the marker is dropped
  // and the chart takes all 15.
  const std::size_t c = std::min<std::size_t>(w > 6 ? w - 6 : 0, 8);
  const bool marker = c + 8 <= w;
  const std::size_t chart_width = marker ? w - c : w;
  // A braille cell is two dots wide, so a chart of 12 cells has room for 24 readings; the title's
  // figures cover just those.
  const Series window = newest(series, 2 * chart_width);
  const Range range = range_of(window);

  Line title;
  title.push(Span(fmt::format(" {} ", kind.label), pal::bold(kind.colour)));
  title.push(Span(fmt::format("AVG {}  PEAK {} ", text_or_dash(range.average, kind.text), text_or_dash(range.peak, kind.text)),
                  pal::fg(pal::kMuted)));
  block.title(std::move(title));
  tui::render(block, area, buf);
  // Returning only now keeps the border and title on a panel with no room inside. It also
  // guarantees n >= 1 for the n - 1 below.
  if (inner.width == 0 || inner.height == 0) return;

  const std::size_t n = inner.height;
  const auto lines = braille_line_chart(series, chart_width, n);
  // With one row the divisor stays 1 instead of 0, and that row gets t = 1, the top colour. Five
  // rows get 1, 0.75, 0.5, 0.25 and 0 from top to bottom.
  const double d = n > 1 ? static_cast<double>(n - 1) : 1.0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const double t = std::clamp(1.0 - static_cast<double>(i) / d, 0.0, 1.0);
    buf.set_stringn(inner.x, static_cast<std::uint16_t>(inner.y + i), lines[i], chart_width,
                    pal::fg(kind.gradient.at(t)));
  }

  if (!marker) return;
  const auto current = current_value(series, elapsed);
  if (!current) return;
  const auto frac = fraction_between(*current, range.low.value_or(0), range.high.value_or(1));
  if (!frac) return;
  // Rows count downwards, so the fraction is inverted: with n = 5 and a fraction of 0.75, round(4
  // × 0.25) puts the marker on row 1.
  const auto row = static_cast<std::size_t>(std::round(static_cast<double>(n - 1) * (1 - *frac)));
  buf.set_stringn(static_cast<std::uint16_t>(inner.x + chart_width), static_cast<std::uint16_t>(inner.y + row),
                  common::ui::pad_cells(fmt::format("╴ {}", kind.text(*current)), c), c, pal::bold(kind.colour));
}

std::size_t elapsed_of(const SampleTiming& timing) {
  // The minimum is taken in 64 bits, before the narrowing cast, so a huge interval count cannot
  // wrap to a small one.
  return static_cast<std::size_t>(std::min<std::uint64_t>(timing.elapsed_intervals, kMaxGapRun));
}

}  // namespace

void render_metric_panels(tui::Buffer& buf, tui::Rect area, const MetricSeries* series, const SampleTiming& timing) {
  // The right half takes the odd column: a width of 81 splits into 40 and 41.
  const std::uint16_t left = area.width / 2;
  const tui::Rect halves[] = {{area.x, area.y, left, area.height},
                              {static_cast<std::uint16_t>(area.x + left), area.y,
                               static_cast<std::uint16_t>(area.width - left), area.height}};
  const PanelKind* kinds[] = {&kCpuPanel, &kMemoryPanel};
  for (int i = 0; i < 2; ++i) {
    const Series values = series ? timed_series(*series, timing, kinds[i]->value) : Series{};
    render_panel(buf, halves[i], *kinds[i], values, elapsed_of(timing));
  }
}

void render_network_panel(tui::Buffer& buf, tui::Rect area, const MetricSeries* series, const SampleTiming& timing) {
  const auto received_value = [](const services::live::ComputerPerfSample& s) { return s.network_rx_bytes_per_second; };
  const auto sent_value = [](const services::live::ComputerPerfSample& s) { return s.network_tx_bytes_per_second; };
  const Series received = series ? timed_series(*series, timing, received_value) : Series{};
  const Series sent = series ? timed_series(*series, timing, sent_value) : Series{};
  const std::size_t elapsed = elapsed_of(timing);

  tui::Block block = tui::Block::bordered();
  block.border_style = pal::fg(pal::kBorder);
  const tui::Rect inner = tui::inner(block, area);
  const std::size_t w = inner.width;
  // There is no marker column here, so the windows span the full inner width.
  const Series received_window = newest(received, 2 * w);
  const Series sent_window = newest(sent, 2 * w);
  std::optional<double> peak;
  for (const Series* window : {&received_window, &sent_window}) {
    if (auto p = range_of(*window).peak) peak = peak ? std::max(*peak, *p) : *p;
  }
  const std::string peak_text = peak ? format_bytes(*peak, true) : std::string("—");

  Line title;
  title.push(Span(" NETWORK ", pal::bold(pal::kCyan)));
  title.push(Span("RX ↑ ", pal::bold(kReceived)));
  // Without a current reading the rate shows as zero, whereas a missing peak shows as a dash.
  title.push(Span(format_bytes(current_value(received, elapsed).value_or(0), true), pal::fg(pal::kText)));
  title.push(Span("   TX ↓ ", pal::bold(kSent)));
  title.push(Span(format_bytes(current_value(sent, elapsed).value_or(0), true), pal::fg(pal::kText)));
  title.push(Span(fmt::format("   PEAK {} ", peak_text), pal::fg(pal::kMuted)));
  block.title(std::move(title));
  tui::render(block, area, buf);
  const std::size_t h = inner.height;
  if (w == 0 || h == 0) return;

  if (h < 3) {
    // Too low to mirror: one sparkline of all traffic.
    Series combined;
    for (std::size_t i = 0; i < std::max(received.size(), sent.size()); ++i) {
      const std::optional<double> rx = i < received.size() ? received[i] : std::nullopt;
      const std::optional<double> tx = i < sent.size() ? sent[i] : std::nullopt;
      // An entry is a gap only if both directions lack it; otherwise the missing side counts as 0,
      // so 300 received with no sent reading gives 300.
      combined.push_back(rx || tx ? std::optional<double>(rx.value_or(0) + tx.value_or(0)) : std::nullopt);
    }
    buf.set_stringn(inner.x, inner.y, sparkline(combined, w), w, pal::fg(pal::kCyan));
    return;
  }
  // Both halves share one scale, so that a quiet direction stays visibly smaller.
  const double scale = peak ? std::log1p(std::max(*peak, 0.0)) : 0.0;
  // One row goes to the midline and an odd leftover to the lower half: h = 10 gives 4 up and 5
  // down. From h = 3 on, both halves have at least one row.
  const std::size_t up = (h - 1) / 2;
  const std::size_t down = h - 1 - up;
  std::uint16_t y = inner.y;
  // The scale passed to both charts is log1p of the common peak, about 6.9 for a peak of 999. As y
  // advances per line drawn, the midline follows directly on the last line returned here.
  for (const auto& line : braille_column_chart(received_window, w, up, true, scale)) {
    buf.set_stringn(inner.x, y++, line, w, pal::fg(kReceived));
  }
  std::string midline;
  // The glyph is several bytes long in UTF-8, so the string is built by repeated appending, one
  // glyph per cell.
  for (std::size_t i = 0; i < w; ++i) midline += "─";
  buf.set_stringn(inner.x, y++, midline, w, pal::fg(kMidline));
  for (const auto& line : braille_column_chart(sent_window, w, down, false, scale)) {
    buf.set_stringn(inner.x, y++, line, w, pal::fg(kSent));
  }
}

}  // namespace kavro::apps::computers::draw
