#pragma once
// Grapheme clusters and their display widths, as terminals lay them out.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kavro::platform::tui {

struct Grapheme {
  std::string_view text;    // one cluster; U+FFFD for a byte that is not UTF-8
  std::uint8_t width = 0;   // cells: 0, 1 or 2
  bool control = false;     // starts with a control character (never drawn)
};

// Walks the grapheme clusters of a UTF-8 text (extended clusters). Runs of
// plain ASCII are stepped through without the Unicode tables.
class GraphemeCursor {
 public:
  explicit GraphemeCursor(std::string_view text) : text_(text) {}
  bool next(Grapheme& out);
  std::size_t offset() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Width in cells of a text: the sum of its drawable graphemes.
std::size_t display_width(std::string_view text);

// Width in cells of one code point (0, 1 or 2).
std::uint8_t char_width(char32_t c);

}  // namespace kavro::platform::tui
