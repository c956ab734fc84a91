/*
 * Draws values as vertical bars with block characters. Each bar's height is first scaled to
 * eighths of a cell, then the rows are filled from the bottom up, each taking at most eight
 * eighths off what is left.
 */
#include "platform/tui/sparkline.hpp"

#include <array>

namespace kavro::platform::tui {

void render(const Sparkline& s, Rect area, Buffer& buf) {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, s.style);
  Rect spark = area;
  if (s.block) {
    render(*s.block, area, buf);
    spark = inner(*s.block, area);
  }
  if (spark.is_empty()) return;
  static constexpr std::array<const char*, 9> kBars{" ", "▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
  std::size_t n = std::min<std::size_t>(spark.width, s.data.size());
  std::uint64_t max = 0;
  if (s.max) {
    max = *s.max;
  } else {
    // All values set the scale, including those too far right to be drawn.
    for (std::size_t i = 0; i < s.data.size(); ++i) max = std::max(max, s.data[i]);
  }
  std::vector<std::uint64_t> eighths(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // A maximum of 0 leaves flat bars and avoids the division.
    if (max == 0) continue;
    // Long double keeps the product exact enough for any realistic value.
    long double v = static_cast<long double>(std::min(s.data[i], max)) * spark.height * 8 / max;
    eighths[i] = static_cast<std::uint64_t>(v);
  }
  for (std::uint16_t row = 0; row < spark.height; ++row) {
    std::uint16_t y = static_cast<std::uint16_t>(spark.bottom() - 1 - row);
    for (std::size_t i = 0; i < n; ++i) {
      // Value 5 of maximum 8 in two rows is 10 eighths: a full cell, then index 2 above it.
      std::uint64_t h = std::min<std::uint64_t>(eighths[i], 8);
      buf.set_symbol(static_cast<std::uint16_t>(spark.x + i), y, kBars[h], s.style);
      eighths[i] -= h;
    }
  }
}

}  // namespace kavro::platform::tui
