#pragma once
// Character-level Unicode facts and Unicode case, for code that walks text one scalar
// value at a time (key specs, the fuzzy matcher, the editors) and for the lowering of
// keys and search words. Allocation-free per character, so hot loops can call them.
#include <cstdint>
#include <string>
#include <string_view>

namespace kavro::platform::text {

// The Unicode Uppercase / Lowercase properties (general category Lu / Ll plus
// Other_Uppercase / Other_Lowercase).
bool is_uppercase(char32_t ch);
bool is_lowercase(char32_t ch);

// Letters: general categories L* and Nl, plus the cased symbols above.
// Other_Alphabetic's combining marks are not letters here.
bool is_alphabetic(char32_t ch);

// General categories Nd, Nl and No.
bool is_numeric(char32_t ch);

// Full lower-case mapping of one character: one to three characters (no final-sigma rule,
// which needs the neighbours).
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

// Full Unicode lower-casing of a text (the unconditional mappings plus the final-sigma
// rule, without language-specific rules). Undecodable bytes are copied unchanged.
std::string to_lower(std::string_view text);

}  // namespace kavro::platform::text
