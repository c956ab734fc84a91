#pragma once
// The Unicode White_Space property and trimming by it. Text that is not valid UTF-8 is
// handled byte-wise where it is broken: an undecodable byte is never white space.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::platform::text {

// Tab, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000.
constexpr bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// A space a line may be wrapped at: general category Zs, except the no-break spaces
// (U+00A0, U+2007, U+202F) that keep words together. Not the White_Space set: tabs and
// line ends are not wrap points of a laid-out line.
bool is_break_space(char32_t cp);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// The same as trim, as a string of its own (for records and fields that keep it).
std::string trimmed(std::string_view text);

// Number of characters (code points, not bytes) of white space at the start.
std::size_t leading_white_space_count(std::string_view text);

// Words between runs of white space; no empty words.
std::vector<std::string_view> split_white_space(std::string_view text);
// The next such word at or after byte `pos`, which moves past it; empty when none is left.
std::string_view next_word(std::string_view text, std::size_t& pos);

}  // namespace kavro::platform::text
