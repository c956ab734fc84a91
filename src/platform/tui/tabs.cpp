/*
 * Draws tab titles on one line by moving x rightwards: each write returns the position after it,
 * where the next one starts.
 */
#include "platform/tui/tabs.hpp"

namespace kavro::platform::tui {

void render(const Tabs& tabs, Rect area, Buffer& buf) {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, tabs.style);
  Rect tabs_area = area;
  if (tabs.block) {
    render(*tabs.block, area, buf);
    tabs_area = inner(*tabs.block, area);
  }
  if (tabs_area.is_empty()) return;
  std::uint16_t x = tabs_area.left();
  std::uint16_t y = tabs_area.top();
  std::uint16_t right = tabs_area.right();
  Style base = tabs.style;
  for (std::size_t i = 0; i < tabs.titles.size(); ++i) {
    // This check is repeated before the writes because right - x becomes their width limit and
    // must not drop below zero.
    if (x >= right) break;
    x = buf.set_stringn(x, y, tabs.padding_left, right - x, base).x;
    if (x >= right) break;
    std::uint16_t start = x;
    x = set_line(buf, x, y, tabs.titles[i], right - x).x;
    // Covers the title from start to x, not its paddings, and comes before the next break so a cut
    // title is highlighted too.
    if (tabs.selected == i) buf.set_style(Rect{start, y, static_cast<std::uint16_t>(x - start), 1}, tabs.highlight_style);
    if (x >= right) break;
    x = buf.set_stringn(x, y, tabs.padding_right, right - x, base).x;
    if (x >= right || i + 1 == tabs.titles.size()) break;
    x = set_span(buf, x, y, tabs.divider, right - x).x;
  }
}

}  // namespace kavro::platform::tui
