#pragma once
// How wide text shows on a terminal. Two measures are in use and are named apart:
//
// - columns: the widths of the code points summed (2 for East Asian wide and emoji, 0 for
//   combining marks and control characters, 1 otherwise; a byte that is not UTF-8 counts
//   one). The command line's tables and text layouts measure this way.
// - cells: the widths of the extended grapheme clusters summed, as a terminal lays a
//   cluster into cells (an emoji with U+FE0F and a flag take two, a control character
//   none). The full-screen toolkit measures this way.
//
// They differ where a terminal widens what the code point tables call narrow: an emoji
// followed by U+FE0F, a regional indicator (half a flag) — 2 cells, 1 column each.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kavro::platform::text {

// Columns of one code point: 0, 1 or 2.
std::size_t code_point_columns(char32_t code_point);

// Columns of a text: its code points' columns summed. Escape sequences are not special
// here (their ESC byte counts 0 and the rest as ordinary characters).
std::size_t columns(std::string_view text);

// End (byte offset) of the extended grapheme cluster that begins at byte `begin`;
// `begin` must be a cluster boundary (0 is). Returns text.size() at the end. A byte that
// is not UTF-8 is a cluster of its own.
std::size_t grapheme_end(std::string_view text, std::size_t begin);

// Cells of one code point as the first of a cluster: 0, 1 or 2 (a regional indicator is
// 2, since it stands for half of a flag).
std::uint8_t code_point_cells(char32_t code_point);

struct Grapheme {
  std::string_view text;    // one cluster; U+FFFD for a byte that is not UTF-8
  std::uint8_t width = 0;   // cells: 0, 1 or 2
  bool control = false;     // starts with a control character (never drawn); an escape sequence is one whole
};

// Walks the grapheme clusters of a UTF-8 text (extended clusters), with their cells.
// Runs of plain ASCII are stepped through without the Unicode tables.
class GraphemeCursor {
 public:
  explicit GraphemeCursor(std::string_view text) : text_(text) {}
  bool next(Grapheme& out);
  std::size_t offset() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Cells of a text: the sum of its drawable clusters.
std::size_t cells(std::string_view text);

}  // namespace kavro::platform::text
