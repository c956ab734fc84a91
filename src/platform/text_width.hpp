#pragma once
// Display widths and grapheme clusters of UTF-8 text, for fitting text into terminal
// columns. Widths come from utf8proc's tables: 2 for East Asian wide and emoji, 0 for
// combining marks and control characters, 1 otherwise. A byte that does not start a
// valid UTF-8 sequence counts as one column and one cluster of its own.
#include <cstddef>
#include <string_view>

namespace kavro::platform::text_width {

// Width of one code point: 0, 1 or 2.
std::size_t code_point_width(char32_t code_point);

// Width of a text: the sum of its code points' widths. Escape sequences are not special
// here (their ESC byte counts 0 and the rest as ordinary characters).
std::size_t display_width(std::string_view text);

// End (byte offset) of the extended grapheme cluster that begins at byte `begin`;
// `begin` must be a cluster boundary (0 is). Returns text.size() at the end.
std::size_t grapheme_end(std::string_view text, std::size_t begin);

}  // namespace kavro::platform::text_width
