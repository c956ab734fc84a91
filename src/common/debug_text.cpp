/*
 * Escapes text byte by byte for debug output, with a quoted form built on top.
 */
#include "common/debug_text.hpp"

#include <fmt/format.h>

namespace kavro::common {

std::string escape_debug(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::string debug_quoted(std::string_view text) { return "\"" + escape_debug(text) + "\""; }

}  // namespace kavro::common
