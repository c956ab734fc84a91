/*
 * Cuts UTF-8 text into grapheme clusters and gives each a width of 0, 1 or 2 cells.
 * GraphemeCursor::next takes a short path for ASCII and otherwise joins code points until utf8proc
 * reports a break. Each successful call moves forward by at least one byte, even on invalid input,
 * so the loop in display_width ends.
 */
#include "platform/tui/text_width.hpp"

#include <utf8proc.h>

namespace kavro::platform::tui {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes one scalar at `pos`; `len` 0 means an invalid byte.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& len) {
  utf8proc_int32_t cp = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                            static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
  if (n <= 0 || cp < 0) {
    len = 0;
    return 0xFFFD;
  }
  len = static_cast<std::size_t>(n);
  return static_cast<char32_t>(cp);
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

}  // namespace

std::uint8_t char_width(char32_t c) {
  if (c < 0x7F) return c >= 0x20 ? 1 : 0;
  if (is_control(c)) return 0;
  // Handled ahead of the library lookup. A flag made of two indicators is one cluster measured by
  // its first code point, so it also takes 2 cells.
  if (is_regional_indicator(c)) return 2;
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
  return static_cast<std::uint8_t>(w < 0 ? 0 : (w > 2 ? 2 : w));
}

bool GraphemeCursor::next(Grapheme& out) {
  if (pos_ >= text_.size()) return false;
  auto b = static_cast<unsigned char>(text_[pos_]);
  if (b < 0x80) {
    // An ASCII character is a cluster of its own unless a combining mark
    // follows, or it is CR before LF.
    bool next_ascii = pos_ + 1 >= text_.size() || static_cast<unsigned char>(text_[pos_ + 1]) < 0x80;
    if (next_ascii) {
      std::size_t len = (b == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ? 2 : 1;
      out.text = text_.substr(pos_, len);
      out.control = b < 0x20 || b == 0x7F;
      out.width = out.control ? 0 : 1;
      pos_ += len;
      return true;
    }
  }
  std::size_t start = pos_;
  std::size_t len = 0;
  char32_t first = decode_at(text_, pos_, len);
  if (len == 0) {
    // This view points at the constant, not into the source text, so positions must come from
    // offset(). Only one byte is consumed, and decoding resumes at the next.
    out.text = kReplacement;
    out.width = 1;
    out.control = false;
    pos_ += 1;
    return true;
  }
  pos_ += len;
  // The break state must carry over from pair to pair within a cluster, since some breaks, such as
  // those between flags, depend on more than two neighbours.
  utf8proc_int32_t state = 0;
  char32_t prev = first;
  bool emoji_presentation = false;
  while (pos_ < text_.size()) {
    std::size_t next_len = 0;
    char32_t next = decode_at(text_, pos_, next_len);
    if (next_len == 0) break;
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev), static_cast<utf8proc_int32_t>(next),
                                         &state)) {
      break;
    }
    if (next == 0xFE0F) emoji_presentation = true;
    prev = next;
    pos_ += next_len;
  }
  out.text = text_.substr(start, pos_ - start);
  out.control = is_control(first);
  std::uint8_t w = out.control ? 0 : char_width(first);
  // The variation selector U+FE0F asks for the emoji form, which takes two cells: "#" followed by
  // it grows from 1 to 2.
  if (emoji_presentation && w == 1) w = 2;
  out.width = w;
  return true;
}

std::size_t display_width(std::string_view text) {
  std::size_t total = 0;
  GraphemeCursor cursor(text);
  Grapheme g;
  while (cursor.next(g)) total += g.width;
  return total;
}

}  // namespace kavro::platform::tui
