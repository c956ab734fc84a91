#pragma once
// The darkened backdrop behind modals, prompts and overlays.
#include "platform/tui/buffer.hpp"
#include "platform/tui/style.hpp"

namespace kavro::common::ui {

// Every cell of the area (within the buffer) gets its colours dimmed;
// symbols and modifiers stay.
void dim_area(platform::tui::Buffer& buf, platform::tui::Rect area);

// The colour as RGB, mixed towards its grey and darkened (a foreground less
// than a background). A default background stays the default.
platform::tui::Color dim_color(platform::tui::Color color, bool is_background);

// The RGB value a colour stands for (the default foreground reads as
// (215, 220, 225); a default background as black).
struct Rgb {
  int r = 0, g = 0, b = 0;
};
Rgb rgb_of(platform::tui::Color color, bool is_background);

}  // namespace kavro::common::ui
