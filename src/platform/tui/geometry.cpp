/*
 * Formats a rectangle as size then origin: {2, 1, 80, 24} gives "80x24+2+1".
 */
#include "platform/tui/geometry.hpp"

#include <fmt/format.h>

namespace kavro::platform::tui {

std::string to_string(const Rect& r) { return fmt::format("{}x{}+{}+{}", r.width, r.height, r.x, r.y); }

}  // namespace kavro::platform::tui
