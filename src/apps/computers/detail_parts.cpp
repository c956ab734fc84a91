/*
 * Builds small pieces of the computer pages as styled spans, text and numbers, without drawing to
 * a buffer or keeping state. The functions take all they need as arguments, so they can be called
 * in any order. Missing input ends in a dash, an empty result or nullopt, not in an error.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "apps/computers/detail.hpp"
#include "common/ui/tags.hpp"
#include "platform/text/white_space.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::computers::draw {
namespace {

namespace tui = platform::tui;
namespace pal = view_contract::palette;

}  // namespace

std::vector<tui::Span> tag_chips(const std::vector<std::string>& tags) {
  std::vector<tui::Span> chips{tui::Span(" TAGS ", pal::bold(pal::kMuted))};
  if (tags.empty()) {
    chips.emplace_back("—", pal::bold(pal::kMuted));
    return chips;
  }
  std::set<std::string, std::less<>> seen;
  for (const auto& raw : tags) {
    const std::string tag(platform::text::trim(raw));
    // The set holds trimmed text, so "web" and " web " make one chip, placed where the first of
    // them stood.
    if (tag.empty() || !seen.insert(tag).second) continue;
    chips.emplace_back(fmt::format(" {} {} ", common::ui::tag_glyph(tag), tag), pal::bold(common::ui::tag_color(tag)));
  }
  return chips;
}

tui::Line capacity_line(std::string_view label, std::string_view cores, std::string_view memory,
                        std::string_view disk) {
  tui::Line line;
  line.push(tui::Span(fmt::format(" {:<8} ", label), pal::bold(pal::kMuted)));
  line.push(tui::Span("CPU ", pal::bold(pal::kMuted)));
  line.push(tui::Span(fit_right(cores, 6), pal::bold(pal::kAccent)));
  line.push(tui::Span("  MEMORY ", pal::bold(pal::kMuted)));
  line.push(tui::Span(fit_right(memory, 8), pal::bold(pal::kMemory)));
  line.push(tui::Span("  DISK ", pal::bold(pal::kMuted)));
  line.push(tui::Span(fit_right(disk, 8), pal::bold(pal::kText)));
  return line;
}

std::string cores_text(std::optional<double> cores) {
  if (!cores) return "—";
  return std::fabs(*cores - std::trunc(*cores)) < kEpsilon ? fmt::format("{:.0f}", *cores)
                                                           : fmt::format("{:.1f}", *cores);
}

std::vector<std::string> braille_column_chart(const Series& series, std::size_t width, std::size_t height, bool upward,
                                              double scale) {
  if (width == 0 || height == 0) return {};
  // A braille cell is two dots wide and four high: width 10 and height 2 make a grid of 20 by 8
  // dots.
  const Series points = tail_padded(series, 2 * width);
  const std::size_t rows = 4 * height;
  std::vector<std::vector<std::uint8_t>> dots(rows, std::vector<std::uint8_t>(2 * width, 0));
  for (std::size_t x = 0; x < points.size(); ++x) {
    if (!points[x]) continue;
    // With a largest value of 99 the scale is ln 100, so a value of 9 gives ln 10 / ln 100 = 0.5,
    // half the height.
    const double f = scale <= kEpsilon ? 0.0 : std::log1p(std::max(*points[x], 0.0)) / scale;
    // NaN passes through both max and clamp, and casting it to an integer is undefined, so it
    // becomes an empty bar here.
    const double clamped = std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
    const auto bar = static_cast<std::size_t>(std::round(clamped * static_cast<double>(rows)));
    for (std::size_t r = 0; r < bar; ++r) dots[upward ? rows - 1 - r : r][x] = 1;
  }
  return braille_lines(dots, height, width);
}

std::optional<std::uint64_t> uptime_since(const ComputerLiveInfo* info, Clock::time_point now) {
  if (!info || !info->uptime) return std::nullopt;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - info->observed_at).count();
  // An observation later than `now` adds nothing, and the sum below stops at UINT64_MAX instead of
  // wrapping.
  const std::uint64_t add = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
  return *info->uptime > UINT64_MAX - add ? UINT64_MAX : *info->uptime + add;
}

}  // namespace kavro::apps::computers::draw
