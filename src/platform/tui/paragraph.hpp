#pragma once
// A block of text: optional border block, wrapping, scrolling, alignment.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/tui/block.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/text.hpp"

namespace kavro::platform::tui {

struct Wrap {
  bool trim = true;  // drop the white space that starts a wrapped row
};

struct Paragraph {
  Text text;
  std::optional<Block> block;
  Style style;  // the whole area
  std::optional<Wrap> wrap;
  // Rows skipped at the top; columns skipped at the left (only without wrap).
  std::uint16_t scroll_y = 0;
  std::uint16_t scroll_x = 0;
  // For lines (and a text) without an alignment of their own.
  Alignment alignment = Alignment::Left;
};

void render(const Paragraph& paragraph, Rect area, Buffer& buf);

// Rows the paragraph needs at a given width (its block's borders and padding
// included), ignoring the scroll.
std::size_t line_count(const Paragraph& paragraph, std::uint16_t width);
// Columns the widest line needs (block included).
std::size_t line_width(const Paragraph& paragraph);

}  // namespace kavro::platform::tui
