#pragma once
// A box around other widgets: borders, titles on the top and bottom border,
// and padding.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/tui/buffer.hpp"
#include "platform/tui/geometry.hpp"
#include "platform/tui/style.hpp"
#include "platform/tui/text.hpp"

namespace kavro::platform::tui {

using Borders = std::uint8_t;
namespace borders {
inline constexpr Borders NONE = 0;
inline constexpr Borders TOP = 1;
inline constexpr Borders RIGHT = 2;
inline constexpr Borders BOTTOM = 4;
inline constexpr Borders LEFT = 8;
inline constexpr Borders ALL = TOP | RIGHT | BOTTOM | LEFT;
}  // namespace borders

enum class BorderType : std::uint8_t { Plain, Rounded, Double, Thick };

struct BorderSymbols {
  const char* horizontal;
  const char* vertical;
  const char* top_left;
  const char* top_right;
  const char* bottom_left;
  const char* bottom_right;
};
BorderSymbols border_symbols(BorderType type);

enum class TitlePosition : std::uint8_t { Top, Bottom };

// The line's own alignment places it (else the block's title_alignment).
struct BlockTitle {
  Line line;
  TitlePosition position = TitlePosition::Top;
};

struct Padding {
  std::uint16_t left = 0;
  std::uint16_t right = 0;
  std::uint16_t top = 0;
  std::uint16_t bottom = 0;
  static constexpr Padding uniform(std::uint16_t n) { return {n, n, n, n}; }
  static constexpr Padding horizontal(std::uint16_t n) { return {n, n, 0, 0}; }
  static constexpr Padding vertical(std::uint16_t n) { return {0, 0, n, n}; }
};

struct Block {
  Borders borders = borders::NONE;
  BorderType border_type = BorderType::Plain;
  Style border_style;
  Style style;  // the whole area
  std::vector<BlockTitle> titles;
  Style title_style;
  Alignment title_alignment = Alignment::Left;
  Padding padding;

  static Block bordered() {
    Block b;
    b.borders = borders::ALL;
    return b;
  }
  Block& title(Line l) {
    titles.push_back(BlockTitle{std::move(l), TitlePosition::Top});
    return *this;
  }
  Block& title_bottom(Line l) {
    titles.push_back(BlockTitle{std::move(l), TitlePosition::Bottom});
    return *this;
  }
};

// The area inside the borders and padding.
Rect inner(const Block& block, Rect area);

// Paints the style, the borders and the titles. Titles of one position and
// alignment follow each other with one blank between them; left titles start
// after the corner, right titles end before it, centred titles are centred
// together; titles are cut where they meet the other corner.
void render(const Block& block, Rect area, Buffer& buf);

}  // namespace kavro::platform::tui
