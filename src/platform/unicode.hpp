#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace kavro::platform::unicode {

bool is_valid_utf8(std::string_view text);

// The Unicode White_Space property (tab, LF, VT, FF, CR, space, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t cp);

// Trimming by the White_Space property. Text that is not valid UTF-8 is handled
// byte-wise where it is broken: an undecodable byte is never white space.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Number of characters (code points, not bytes) of White_Space at the start.
std::size_t leading_white_space_count(std::string_view text);

// Full Unicode lower-casing (the unconditional mappings plus the final-sigma rule,
// without language-specific rules). Undecodable bytes are copied unchanged.
std::string to_lower(std::string_view text);

}  // namespace kavro::platform::unicode
