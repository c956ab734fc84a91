/*
 * Measures UTF-8 text for a terminal and finds where its grapheme clusters end. columns adds up
 * code points one by one, while cells adds up clusters, taking their width from GraphemeCursor.
 * The cursor tries the cheap cases first, ASCII and then plain symbols, and only then asks
 * utf8proc pair by pair whether a cluster goes on. Text and cursor position are the sole state,
 * and positions have to stay on cluster boundaries for the results to hold.
 */
#include "platform/text/width.hpp"

#include <algorithm>

#include <utf8proc.h>

#include "platform/text/plain_symbol.hpp"
#include "platform/text/terminal_safe.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::platform::text {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

}  // namespace

// Symbols that GraphemeCursor::next takes as one cell without a table lookup. The second range
// starts above U+200D and ends below U+2028, so the zero-width joiner and the line separator stay
// on the general path.
bool plain_symbol(char32_t c) {
  return c == 0xB7 || (c >= 0x2010 && c <= 0x2027) || (c >= 0x2500 && c <= 0x259F) || (c >= 0x2800 && c <= 0x28FF);
}

// Gives the symbol's byte length when it is sure to be a whole cluster, else 0. The end of the
// text, ASCII, a broken byte or another plain symbol closes it; anything else might be a combining
// mark, so "─" followed by U+0301 gives 0. `pos` must lie inside the text.
std::size_t plain_symbol_at(std::string_view text, std::size_t pos) {
  if (static_cast<unsigned char>(text[pos]) < 0x80) return 0;
  const Decoded first = decode_at(text, pos);
  if (!first.valid || !plain_symbol(first.ch)) return 0;
  const std::size_t after = pos + first.len;
  if (after >= text.size() || static_cast<unsigned char>(text[after]) < 0x80) return first.len;
  const Decoded following = decode_at(text, after);
  return !following.valid || plain_symbol(following.ch) ? first.len : 0;
}

std::size_t code_point_columns(char32_t code_point) {
  if (code_point < 0x80) return code_point >= 0x20 && code_point < 0x7F ? 1 : 0;
  int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(code_point));
  return width > 0 ? static_cast<std::size_t>(width) : 0;
}

std::size_t columns(std::string_view text) {
  std::size_t width = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      width += byte >= 0x20 && byte < 0x7F ? 1 : 0;
      ++pos;
      continue;
    }
    const Decoded d = decode_at(text, pos);
    width += d.valid ? code_point_columns(d.ch) : 1;
    pos += d.len;
  }
  return width;
}

std::size_t grapheme_end(std::string_view text, std::size_t begin) {
  if (begin >= text.size()) return text.size();
  const Decoded first = decode_at(text, begin);
  std::size_t pos = begin + first.len;
  if (!first.valid) return pos;
  // Plain ASCII followed by ASCII is always a boundary, except CR LF.
  char32_t previous = first.ch;
  // The state carries what a single pair cannot show, such as whether a regional indicator is the
  // first or second of a flag. It starts at 0 for each cluster.
  utf8proc_int32_t state = 0;
  while (pos < text.size()) {
    auto byte = static_cast<unsigned char>(text[pos]);
    if (previous < 0x80 && byte < 0x80 && !(previous == '\r' && byte == '\n')) break;
    const Decoded next = decode_at(text, pos);
    if (!next.valid) break;
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                         static_cast<utf8proc_int32_t>(next.ch), &state)) {
      break;
    }
    previous = next.ch;
    pos += next.len;
  }
  return pos;
}

std::uint8_t code_point_cells(char32_t c) {
  if (c < 0x7F) return c >= 0x20 ? 1 : 0;
  if (is_control(c)) return 0;
  // A flag is one cluster whose width comes from its first code point, so two indicators make 2
  // cells, not 4.
  if (is_regional_indicator(c)) return 2;
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
  return static_cast<std::uint8_t>(w < 0 ? 0 : (w > 2 ? 2 : w));
}

// Fills all three fields of `out` and moves past the cluster; at the end it returns false and
// leaves `out` as it was.
bool GraphemeCursor::next(Grapheme& out) {
  if (pos_ >= text_.size()) return false;
  auto b = static_cast<unsigned char>(text_[pos_]);
  if (b < 0x80) {
    // An ASCII character is a cluster of its own unless a combining mark
    // follows, or it is CR before LF.
    bool next_ascii = pos_ + 1 >= text_.size() || static_cast<unsigned char>(text_[pos_ + 1]) < 0x80;
    if (next_ascii) {
      std::size_t len = (b == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ? 2 : 1;
      if (b == 0x1B) len = control_end(text_, pos_) - pos_;
      out.text = text_.substr(pos_, len);
      out.control = b < 0x20 || b == 0x7F;
      out.width = out.control ? 0 : 1;
      pos_ += len;
      return true;
    }
  }
  const std::size_t start = pos_;
  if (const std::size_t len = plain_symbol_at(text_, pos_)) {
    out.text = text_.substr(start, len);
    out.control = false;
    out.width = 1;
    pos_ += len;
    return true;
  }
  const Decoded first = decode_at(text_, pos_);
  if (!first.valid) {
    // This view points at the replacement text, not into text_, so its length is not the one byte
    // consumed. Callers that need positions use offset().
    out.text = kReplacementUtf8;
    out.width = 1;
    out.control = false;
    pos_ += 1;
    return true;
  }
  pos_ += first.len;
  utf8proc_int32_t state = 0;
  char32_t prev = first.ch;
  bool emoji_presentation = false;
  while (pos_ < text_.size()) {
    const Decoded next = decode_at(text_, pos_);
    if (!next.valid) break;
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev), static_cast<utf8proc_int32_t>(next.ch),
                                         &state)) {
      break;
    }
    if (next.ch == 0xFE0F) emoji_presentation = true;
    prev = next.ch;
    pos_ += next.len;
  }
  out.control = is_control(first.ch);
  // An escape sequence is one control cluster, body and all: nothing of it is drawn.
  if (out.control) pos_ = std::max(pos_, control_end(text_, start));
  out.text = text_.substr(start, pos_ - start);
  std::uint8_t w = out.control ? 0 : code_point_cells(first.ch);
  // Only width 1 is raised: a control stays 0 and a wide emoji stays 2.
  if (emoji_presentation && w == 1) w = 2;
  out.width = w;
  return true;
}

std::size_t cells(std::string_view text) {
  std::size_t total = 0;
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n) {
    // Printable ASCII is a cell a byte, unless what follows is no ASCII (a combining
    // mark may join it): most of what a table measures never needs the cursor.
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b >= 0x20 && b < 0x7F && (pos + 1 == n || static_cast<unsigned char>(text[pos + 1]) < 0x80)) {
      ++total;
      ++pos;
      continue;
    }
    // The fast path steps only over a byte followed by ASCII or the end, so `pos` is a cluster
    // boundary here and a fresh cursor may start on it. As pos < n, next has a cluster to return
    // and the loop moves on.
    GraphemeCursor cursor(text.substr(pos));
    Grapheme g;
    cursor.next(g);
    total += g.width;
    pos += cursor.offset();
  }
  return total;
}

}  // namespace kavro::platform::text
