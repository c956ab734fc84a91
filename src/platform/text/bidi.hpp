#pragma once
// The bidirectional embeddings, overrides and isolates (U+202A..U+202E, U+2066..U+2069):
// text from outside never passes them on to a terminal, where they would reorder the
// rest of the line around them.

namespace kavro::platform::text {

inline bool is_bidi_control(char32_t ch) { return (ch >= 0x202A && ch <= 0x202E) || (ch >= 0x2066 && ch <= 0x2069); }

}  // namespace kavro::platform::text
