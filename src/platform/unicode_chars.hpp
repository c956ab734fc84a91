#pragma once
// Character-level Unicode facts for code that walks text one scalar value at a
// time (key specs, the fuzzy matcher, text cutting). Allocation-free, so hot
// loops can call them per character.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavro::platform::unicode_chars {

// One decoded character: a byte that does not start a well-formed UTF-8
// sequence decodes as U+FFFD with length 1, so every walk makes progress.
struct Decoded {
  char32_t ch = 0;
  std::size_t len = 0;
};

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character that starts at byte `pos` (pos < text.size()).
Decoded decode_at(std::string_view text, std::size_t pos);

// Number of characters (decoded as decode_at does).
std::size_t char_count(std::string_view text);

// Byte offset of character number `index`, or text.size() when the text has
// fewer characters.
std::size_t byte_offset_of_char(std::string_view text, std::size_t index);

void append_utf8(std::string& out, char32_t ch);

// The Unicode Uppercase / Lowercase properties (general category Lu / Ll plus
// Other_Uppercase / Other_Lowercase).
bool is_uppercase(char32_t ch);
bool is_lowercase(char32_t ch);

// Letters: general categories L* and Nl, plus the cased symbols above.
// Other_Alphabetic's combining marks are not letters here.
bool is_alphabetic(char32_t ch);

// General categories Nd, Nl and No.
bool is_numeric(char32_t ch);

// The Unicode White_Space property.
bool is_white_space(char32_t ch);

// Full lower-case mapping of one character: one to three characters.
struct LowerCase {
  char32_t chars[3] = {0, 0, 0};
  std::uint8_t len = 0;

  friend constexpr bool operator==(const LowerCase& a, const LowerCase& b) {
    if (a.len != b.len) return false;
    for (std::uint8_t i = 0; i < a.len; ++i) {
      if (a.chars[i] != b.chars[i]) return false;
    }
    return true;
  }
};
LowerCase to_lower(char32_t ch);

}  // namespace kavro::platform::unicode_chars
