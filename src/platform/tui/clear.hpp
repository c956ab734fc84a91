#pragma once
// Blanks an area (cells back to a space in the default style), so that a
// popup drawn next hides what lay beneath.
#include "platform/tui/buffer.hpp"

namespace kavro::platform::tui {

struct Clear {};

void render(const Clear& clear, Rect area, Buffer& buf);

}  // namespace kavro::platform::tui
