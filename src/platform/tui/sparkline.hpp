#pragma once
// One bar per value, from the bottom of the area, in eighths of a cell.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/tui/block.hpp"
#include "platform/tui/buffer.hpp"

namespace kavro::platform::tui {

struct Sparkline {
  std::optional<Block> block;
  Style style;
  std::vector<std::uint64_t> data;
  std::optional<std::uint64_t> max;  // default: the largest value
};

// The first values that fit, one per column from the left.
void render(const Sparkline& sparkline, Rect area, Buffer& buf);

}  // namespace kavro::platform::tui
