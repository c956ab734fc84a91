/*
 * Draws the timeline box of a computer: a border and up to three lines with the boot and
 * configuration times, the telemetry state and the tags. telemetry_state reduces the link's state,
 * the age of the newest sample and the running flag to one word and a colour, which the second
 * line shows beside the series' figures. Uptime and sample age are both measured against the
 * caller's `now`, so they agree within a frame.
 */
#include <fmt/format.h>

#include "apps/computers/detail.hpp"
#include "platform/tui/block.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::computers::draw {
namespace {

namespace tui = platform::tui;
namespace pal = view_contract::palette;
using tui::Span;

struct Telemetry {
  std::string text;
  tui::Color colour;
};

Telemetry telemetry_state(const ComputerRow& row, const MetricSeries* series, LiveState live_state,
                          Clock::time_point now) {
  // The link is judged first, because samples kept from before it dropped would otherwise still
  // read as FLOWING.
  if (live_state != LiveState::Live) {
    return {std::string(services::live::live_word(live_state)),
            live_state == LiveState::Unavailable ? pal::kDanger : pal::kWarning};
  }
  if (series) {
    // A stopped computer sends nothing, so an old sample is only late on a running one.
    const SampleTiming timing = series_timing(*series, now);
    if (row.running && timing.stale_age) {
      // The cast drops the fraction, so an age of 4.9 seconds is shown as 4s.
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(*timing.stale_age).count();
      return {fmt::format("DELAYED · last sample {}s ago", age), pal::kWarning};
    }
    // A series can exist without samples, for instance with only a capacity summary, and then the
    // state stays WAITING.
    if (!series->samples.empty()) return {"FLOWING", pal::kSuccess};
  }
  return {"WAITING", pal::kWarning};
}

}  // namespace

void render_machine_timeline(tui::Buffer& buf, tui::Rect area, const ComputerRow& row, const MetricSeries* series,
                             const ComputerLiveInfo* info, LiveState live_state, Clock::time_point now) {
  tui::Block block = tui::Block::bordered();
  block.border_style = pal::fg(pal::kBorder);
  block.title(tui::Line(Span(" MACHINE TIMELINE ", pal::bold(pal::kText))));
  const tui::Rect inner = tui::inner(block, area);
  // The border is drawn before the size check, so a box with no room for text still shows its
  // frame.
  tui::render(block, area, buf);
  if (inner.width == 0 || inner.height == 0) return;

  tui::Line boot;
  boot.push(Span(" BOOTED ", pal::bold(pal::kMuted)));
  boot.push(Span(row.booted_at ? *row.booted_at : std::string("—"), pal::fg(pal::kText)));
  boot.push(Span("   UPTIME ", pal::bold(pal::kMuted)));
  boot.push(Span(format_uptime(uptime_since(info, now)), pal::fg(tui::Color::White)));
  boot.push(Span("   CONFIG UPDATED ", pal::bold(pal::kMuted)));
  boot.push(Span(row.updated.empty() ? std::string("—") : row.updated, pal::fg(pal::kMuted)));

  const Telemetry state = telemetry_state(row, series, live_state, now);
  // Guards the back() call below, which is undefined on an empty deque.
  const bool has_sample = series && !series->samples.empty();
  tui::Line telemetry;
  telemetry.push(Span(" TELEMETRY ", pal::bold(pal::kMuted)));
  telemetry.push(Span(state.text, pal::bold(state.colour)));
  telemetry.push(Span("   SAMPLES ", pal::bold(pal::kMuted)));
  telemetry.push(Span(std::to_string(series ? series->samples.size() : 0), pal::fg(tui::Color::White)));
  telemetry.push(Span("   INTERVAL ", pal::bold(pal::kMuted)));
  telemetry.push(Span(has_sample ? fmt::format("{}ms", series->samples.back().interval_ms) : std::string("—"),
                      pal::fg(pal::kAccent)));
  telemetry.push(Span("   STREAM ", pal::bold(pal::kMuted)));
  telemetry.push(Span(series && series->stream_id ? truncate_middle(*series->stream_id, 28) : std::string("—"),
                      pal::fg(pal::kMuted)));

  tui::Line tags;
  for (auto& chip : tag_chips(row.tags)) tags.push(std::move(chip));

  const tui::Line* lines[] = {&boot, &telemetry, &tags};
  // The array's order is the order of importance: with two rows inside the border, the boot and
  // telemetry lines are drawn and the tags are dropped.
  for (std::uint16_t i = 0; i < 3 && i < inner.height; ++i) {
    tui::set_line(buf, inner.x, static_cast<std::uint16_t>(inner.y + i), *lines[i], inner.width);
  }
}

}  // namespace kavro::apps::computers::draw
