/*
 * Wraps text in a colour, closing with the default foreground so that surrounding bold or
 * background stays in force.
 */
#include "common/palette.hpp"

namespace kavro::common {

std::string paint(const Palette& palette, std::string_view colour, std::string_view text) {
  if (colour.empty()) return std::string(text);
  std::string out;
  out.reserve(colour.size() + text.size() + palette.default_fg.size());
  out.append(colour).append(text).append(palette.default_fg);
  return out;
}

}  // namespace kavro::common
