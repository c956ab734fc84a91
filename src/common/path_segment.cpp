/*
 * Turns text into percent-encoded parts of a request path. Both entry points refuse dot segments
 * before encoding and share one encoder; they differ in whether "/" is data to encode or a
 * separator to keep.
 */
#include "common/path_segment.hpp"

#include <fmt/format.h>

namespace kavro::common {
namespace {

bool is_dot_segment(std::string_view part) { return part == "." || part == ".."; }

void append_encoded(std::string& out, std::string_view part) {
  static constexpr std::string_view kLiteral = "-._~!$&'()*+,;=:@";
  for (const char c : part) {
    // Unsigned, so that bytes above 0x7F format as two hex digits even where char is signed: "é"
    // in UTF-8, bytes C3 A9, becomes "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
    if (alnum || kLiteral.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
}

}  // namespace

std::expected<std::string, std::string> path_segment(std::string_view name) {
  if (is_dot_segment(name)) return std::unexpected(fmt::format("Error: \"{}\" cannot be used as a name", name));
  std::string out;
  out.reserve(name.size());
  append_encoded(out, name);
  return out;
}

std::expected<std::string, std::string> path_segments(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    // After a final slash start equals path.size(), where substr still gives an empty part, so
    // "a/" keeps its slash.
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (is_dot_segment(part)) return std::unexpected(fmt::format("Error: \"{}\" cannot be used in a path", path));
    append_encoded(out, part);
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

}  // namespace kavro::common
