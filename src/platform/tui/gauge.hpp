#pragma once
// A progress bar filling its area in proportion to a ratio, with a label.
#include <optional>

#include "platform/tui/block.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/text.hpp"

namespace kavro::platform::tui {

struct Gauge {
  std::optional<Block> block;
  double ratio = 0.0;          // clamped to [0, 1]
  std::optional<Span> label;   // default: the ratio as "NN%"
  Style style;                 // the whole area
  Style gauge_style;           // the bar: its fg fills the done part
  bool use_unicode = false;    // eighth blocks for the partial cell

  static Gauge percent(unsigned p) {
    Gauge g;
    g.ratio = p > 100 ? 1.0 : p / 100.0;
    return g;
  }
};

void render(const Gauge& gauge, Rect area, Buffer& buf);

}  // namespace kavro::platform::tui
