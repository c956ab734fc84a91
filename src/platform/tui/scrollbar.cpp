/*
 * Computes where a scrollbar's thumb lies and draws the bar as a single row or column of cells at
 * one edge of an area. Drawing clips the area first and passes that same clipped area to the
 * placement, so the arrows and the track together exactly fill the bar's length. The placement is
 * in track cells, without the arrows, and drawing adds the begin arrow's cell back while it walks
 * along the bar.
 */
#include "platform/tui/scrollbar.hpp"

#include <algorithm>
#include <cmath>

namespace kavro::platform::tui {
namespace {

bool is_vertical(const Scrollbar& bar) {
  return bar.orientation == ScrollbarOrientation::VerticalRight ||
         bar.orientation == ScrollbarOrientation::VerticalLeft;
}

// The line of cells the bar occupies.
Rect bar_area(const Scrollbar& bar, Rect area) {
  // The bar is one cell thick, or zero in an area without that dimension, so subtracting the
  // thickness cannot step past the area's near edge.
  switch (bar.orientation) {
    case ScrollbarOrientation::VerticalRight:
      return Rect{static_cast<std::uint16_t>(area.right() - std::min<std::uint16_t>(area.width, 1)), area.y,
                  std::min<std::uint16_t>(area.width, 1), area.height};
    case ScrollbarOrientation::VerticalLeft:
      return Rect{area.x, area.y, std::min<std::uint16_t>(area.width, 1), area.height};
    case ScrollbarOrientation::HorizontalBottom:
      return Rect{area.x, static_cast<std::uint16_t>(area.bottom() - std::min<std::uint16_t>(area.height, 1)),
                  area.width, std::min<std::uint16_t>(area.height, 1)};
    case ScrollbarOrientation::HorizontalTop:
      return Rect{area.x, area.y, area.width, std::min<std::uint16_t>(area.height, 1)};
  }
  return area;
}

}  // namespace

std::optional<ThumbPlacement> thumb_placement(const Scrollbar& bar, Rect area, const ScrollbarState& state) {
  // The check for empty content must come before `content_length - 1` below, which would wrap
  // around at 0.
  if (state.content_length == 0 || area.is_empty()) return std::nullopt;
  std::size_t length = is_vertical(bar) ? area.height : area.width;
  std::size_t arrows = (bar.begin_symbol ? 1 : 0) + (bar.end_symbol ? 1 : 0);
  // At least one track cell must remain; it also keeps the clamp limit `track - 1.0` from going
  // below zero.
  if (length <= arrows) return std::nullopt;
  double track = static_cast<double>(length - arrows);
  // The fallback is the bar's full length, arrow cells included, not just the track.
  double viewport =
      static_cast<double>(state.viewport_content_length != 0 ? state.viewport_content_length : length);
  // The thumb reaches the end of the track when the last item is at the top
  // of the viewport.
  double max_position = static_cast<double>(state.content_length - 1);
  double start_position = std::clamp(static_cast<double>(state.position), 0.0, max_position);
  double max_viewport_position = max_position + viewport;
  double end_position = start_position + viewport;
  // With 100 items, a viewport of 20 and 18 track cells, position 50 gives 50 * 18 / 119 = 7.6 and
  // 70 * 18 / 119 = 10.6, rounded to cells 8 up to 11: a thumb of 3. At position 99 it runs from
  // 15 to 18, the end of the track.
  double thumb_start = start_position * track / max_viewport_position;
  double thumb_end = end_position * track / max_viewport_position;
  auto start = static_cast<std::size_t>(std::clamp(std::round(thumb_start), 0.0, track - 1.0));
  auto end = static_cast<std::size_t>(std::clamp(std::round(thumb_end), 0.0, track));
  // Start and end may round to the same cell in long content, so the thumb is at least one cell.
  // As start is at most track - 1, even that cell stays on the track.
  std::size_t len = std::max<std::size_t>(end > start ? end - start : 0, 1);
  return ThumbPlacement{start, len, static_cast<std::size_t>(track)};
}

void render(const Scrollbar& bar, Rect area, Buffer& buf, const ScrollbarState& state) {
  area = area.intersection(buf.area());
  auto placement = thumb_placement(bar, area, state);
  if (!placement) return;
  Rect line = bar_area(bar, area);
  bool vertical = is_vertical(bar);
  auto at = [&](std::size_t i) {
    return vertical ? Position{line.x, static_cast<std::uint16_t>(line.y + i)}
                    : Position{static_cast<std::uint16_t>(line.x + i), line.y};
  };
  // `i` counts cells of the whole bar and `k` only those of the track, so they differ by one when
  // there is a begin arrow.
  std::size_t i = 0;
  if (bar.begin_symbol) {
    Position p = at(i++);
    buf.set_symbol(p.x, p.y, *bar.begin_symbol, bar.begin_style);
  }
  for (std::size_t k = 0; k < placement->track_length; ++k, ++i) {
    Position p = at(i);
    if (k >= placement->start && k < placement->start + placement->length) {
      buf.set_symbol(p.x, p.y, bar.thumb_symbol, bar.thumb_style);
    } else if (bar.track_symbol) {
      buf.set_symbol(p.x, p.y, *bar.track_symbol, bar.track_style);
    }
  }
  if (bar.end_symbol) {
    // After the loop `i` stands on the cell just past the track, the last one of the bar.
    Position p = at(i);
    buf.set_symbol(p.x, p.y, *bar.end_symbol, bar.end_style);
  }
}

}  // namespace kavro::platform::tui
