/*
 * Measures UTF-8 text in terminal columns and finds cluster ends, stepping through it with
 * utf8proc's decoder. Both loops rely on decode returning a length of at least 1, which keeps them
 * moving through broken input.
 */
#include "platform/text_width.hpp"

#include <utf8proc.h>

namespace kavro::platform::text_width {
namespace {

// Decodes the code point at `pos`; a byte that starts no valid sequence gives -1 and length 1.
struct Decoded {
  utf8proc_int32_t code_point;
  std::size_t length;
};

Decoded decode(std::string_view text, std::size_t pos) {
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos);
  utf8proc_int32_t cp = -1;
  utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  // utf8proc reports a bad sequence as a negative length; it becomes one byte with code point -1,
  // the mark the callers test for.
  if (n <= 0) return {-1, 1};
  return {cp, static_cast<std::size_t>(n)};
}

}  // namespace

std::size_t code_point_width(char32_t code_point) {
  if (code_point < 0x80) return code_point >= 0x20 && code_point < 0x7F ? 1 : 0;
  int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(code_point));
  return width > 0 ? static_cast<std::size_t>(width) : 0;
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      width += byte >= 0x20 && byte < 0x7F ? 1 : 0;
      ++pos;
      continue;
    }
    Decoded d = decode(text, pos);
    // The sign is tested before the cast, since -1 as a char32_t would be a huge code point.
    width += d.code_point < 0 ? 1 : code_point_width(static_cast<char32_t>(d.code_point));
    pos += d.length;
  }
  return width;
}

std::size_t grapheme_end(std::string_view text, std::size_t begin) {
  if (begin >= text.size()) return text.size();
  Decoded first = decode(text, begin);
  std::size_t pos = begin + first.length;
  if (first.code_point < 0) return pos;
  // Plain ASCII followed by ASCII is always a boundary, except CR LF.
  utf8proc_int32_t previous = first.code_point;
  // Kept across the pairs of one cluster, because flags and joined emoji cannot be judged from two
  // neighbours alone.
  utf8proc_int32_t state = 0;
  while (pos < text.size()) {
    auto byte = static_cast<unsigned char>(text[pos]);
    if (previous < 0x80 && byte < 0x80 && !(previous == '\r' && byte == '\n')) break;
    Decoded next = decode(text, pos);
    // A broken byte ends the cluster before it and is left for the next call.
    if (next.code_point < 0) break;
    if (utf8proc_grapheme_break_stateful(previous, next.code_point, &state)) break;
    previous = next.code_point;
    pos += next.length;
  }
  return pos;
}

}  // namespace kavro::platform::text_width
