/*
 * Darkens cells of a terminal buffer in place. dim_area walks the part of an area that lies in the
 * buffer and passes both colours of each cell through dim_color, which resolves the colour with
 * rgb_of and blends and scales the result. The result overwrites the cell, so dimming the same
 * area twice darkens it twice.
 */
#include "common/ui/dim.hpp"

#include <array>

namespace kavro::common::ui {

namespace tui = platform::tui;

namespace {

constexpr std::array<Rgb, 16> kNamed = {{
    {0, 0, 0},        // Black
    {205, 49, 49},    // Red
    {13, 188, 121},   // Green
    {229, 229, 16},   // Yellow
    {36, 114, 200},   // Blue
    {188, 63, 188},   // Magenta
    {17, 168, 205},   // Cyan
    {229, 229, 229},  // Gray
    {102, 102, 102},  // DarkGray
    {241, 76, 76},    // LightRed
    {35, 209, 139},   // LightGreen
    {245, 245, 67},   // LightYellow
    {59, 142, 234},   // LightBlue
    {214, 112, 214},  // LightMagenta
    {41, 184, 219},   // LightCyan
    {255, 255, 255},  // White
}};

constexpr std::array<int, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};

}  // namespace

Rgb rgb_of(tui::Color color, bool is_background) {
  switch (color.kind) {
    case tui::ColorKind::Reset:
      return is_background ? Rgb{0, 0, 0} : Rgb{215, 220, 225};
    case tui::ColorKind::Rgb:
      return {color.r, color.g, color.b};
    case tui::ColorKind::Indexed: {
      // Indexes 16 to 231 are base-6 digits into the cube levels: 208 gives k = 192, digits 5, 2,
      // 0, so (255, 135, 0). From 232 on, greys run from 8 to 238.
      const int i = color.index();
      if (i < 16) return kNamed[static_cast<std::size_t>(i)];
      if (i < 232) {
        const int k = i - 16;
        return {kCubeLevels[static_cast<std::size_t>(k / 36)], kCubeLevels[static_cast<std::size_t>(k % 36 / 6)],
                kCubeLevels[static_cast<std::size_t>(k % 6)]};
      }
      const int grey = 8 + 10 * (i - 232);
      return {grey, grey, grey};
    }
    default:
      // kNamed must keep the order of the enum's named kinds, starting at Black.
      return kNamed[static_cast<std::size_t>(color.kind) - static_cast<std::size_t>(tui::ColorKind::Black)];
  }
}

tui::Color dim_color(tui::Color color, bool is_background) {
  if (is_background && color.kind == tui::ColorKind::Reset) return color;
  const Rgb c = rgb_of(color, is_background);
  // The weights add up to 256, so luma stays within 0..255.
  const int luma = (54 * c.r + 183 * c.g + 19 * c.b) / 256;
  const int f = is_background ? 42 : 62;
  // Integer division truncates at each step. Foreground (205, 49, 49) has luma 81 and becomes (63,
  // 46, 46).
  auto channel = [&](int v) { return static_cast<std::uint8_t>((82 * luma + 18 * v) / 100 * f / 100); };
  return tui::Color::rgb(channel(c.r), channel(c.g), channel(c.b));
}

void dim_area(tui::Buffer& buf, tui::Rect area) {
  const tui::Rect r = area.intersection(buf.area());
  for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
    for (std::uint16_t x = r.x; x < r.right(); ++x) {
      tui::Cell* cell = buf.cell(x, y);
      cell->fg = dim_color(cell->fg, false);
      cell->bg = dim_color(cell->bg, true);
    }
  }
}

}  // namespace kavro::common::ui
