#pragma once
// Service answers are read as text whatever their content type says: invalid UTF-8
// becomes U+FFFD, one per maximal invalid subsequence, the way browsers decode.
#include <string>
#include <string_view>
#include <vector>

namespace kavro::cli::client {

std::string utf8_lossy(std::string_view bytes);
// Valid text is moved through untouched; only ill-formed input is copied.
std::string utf8_lossy(std::string&& bytes);
inline std::string utf8_lossy(const char* bytes) { return utf8_lossy(std::string_view(bytes)); }

// The code points of `bytes`, decoded as utf8_lossy does.
std::u32string utf8_code_points(std::string_view bytes);

void append_utf8(std::string& out, char32_t cp);

// Unicode White_Space (ASCII blanks and line ends, NEL, NBSP, the typographic spaces,
// line and paragraph separators, ideographic space).
bool is_white_space(char32_t cp);

// `text` without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

}  // namespace kavro::cli::client
