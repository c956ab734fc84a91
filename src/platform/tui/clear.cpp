#include "platform/tui/clear.hpp"

namespace kavro::platform::tui {

void render(const Clear&, Rect area, Buffer& buf) {
  Rect r = area.intersection(buf.area());
  for (std::uint16_t y = r.top(); y < r.bottom(); ++y) {
    // The wide symbols the edges cut become blanks.
    buf.set_stringn(r.x, y, std::string(r.width, ' '), r.width, Style{});
    for (std::uint16_t x = r.left(); x < r.right(); ++x) buf.cell(x, y)->reset();
  }
}

}  // namespace kavro::platform::tui
