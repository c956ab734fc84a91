/*
 * Draws a progress bar in layers, each over the last: the overall style, the optional block, the
 * bar style inside it, the filled cells and then the label. The area is clipped to the buffer
 * first, and drawing stops early if nothing is left before or after the block takes its share.
 */
#include "platform/tui/gauge.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace kavro::platform::tui {
namespace {

// Rounds to the nearest eighth: 0.7 * 8 = 5.6 selects case 6, while a fraction under 1/16 gives a
// blank.
const char* eighth_block(double fraction) {
  switch (static_cast<int>(std::lround(fraction * 8))) {
    case 1: return "▏";
    case 2: return "▎";
    case 3: return "▍";
    case 4: return "▌";
    case 5: return "▋";
    case 6: return "▊";
    case 7: return "▉";
    case 8: return "█";
    default: return " ";
  }
}

}  // namespace

void render(const Gauge& gauge, Rect area, Buffer& buf) {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, gauge.style);
  Rect gauge_area = area;
  if (gauge.block) {
    render(*gauge.block, area, buf);
    gauge_area = inner(*gauge.block, area);
  }
  if (gauge_area.is_empty()) return;
  buf.set_style(gauge_area, gauge.gauge_style);
  double ratio = std::isnan(gauge.ratio) ? 0.0 : std::clamp(gauge.ratio, 0.0, 1.0);
  Span label = gauge.label ? *gauge.label : Span(fmt::format("{}%", std::lround(ratio * 100)));
  std::uint16_t label_width = static_cast<std::uint16_t>(std::min<std::size_t>(width(label), gauge_area.width));
  std::uint16_t label_x = static_cast<std::uint16_t>(gauge_area.left() + (gauge_area.width - label_width) / 2);
  std::uint16_t label_y = static_cast<std::uint16_t>(gauge_area.top() + gauge_area.height / 2);

  double filled = gauge_area.width * ratio;
  // With Unicode, whole cells are rounded down and the rest goes to one partial cell: width 10 at
  // ratio 0.37 fills 3 cells and leaves 0.7 for the fourth.
  std::uint16_t end = static_cast<std::uint16_t>(
      gauge_area.left() + (gauge.use_unicode ? std::floor(filled) : std::round(filled)));
  // Done cells hold spaces, so the bar's foreground must become their background to show.
  Color done_fg = gauge.gauge_style.bg.value_or(Color::Reset);
  Color done_bg = gauge.gauge_style.fg.value_or(Color::Reset);
  for (std::uint16_t y = gauge_area.top(); y < gauge_area.bottom(); ++y) {
    for (std::uint16_t x = gauge_area.left(); x < end; ++x) {
      buf.set_symbol(x, y, " ");
      Cell* c = buf.cell(x, y);
      c->fg = done_fg;
      c->bg = done_bg;
    }
    if (gauge.use_unicode && ratio < 1.0 && end < gauge_area.right()) {
      buf.set_symbol(end, y, eighth_block(filled - std::floor(filled)));
    }
  }
  set_span(buf, label_x, label_y, label, label_width);
}

}  // namespace kavro::platform::tui
