#pragma once
// A row of tab titles with the selected one highlighted.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/tui/block.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/text.hpp"

namespace kavro::platform::tui {

struct Tabs {
  std::vector<Line> titles;
  std::optional<std::size_t> selected = 0;
  std::optional<Block> block;
  Style style;
  Style highlight_style = Style{}.reversed();
  Span divider = Span("│");
  std::string padding_left = " ";
  std::string padding_right = " ";
};

// Titles from the left, each between its paddings, divided by `divider`;
// what does not fit is cut.
void render(const Tabs& tabs, Rect area, Buffer& buf);

}  // namespace kavro::platform::tui
