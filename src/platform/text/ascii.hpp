#pragma once
// ASCII case: protocol words (schemes, header names, keywords) and the command line's
// case-insensitive matching change the 26 letters and leave every other byte as it is,
// whatever the locale.
#include <algorithm>
#include <string>
#include <string_view>

namespace kavro::platform::text {

// The C locale's white space: space, tab, LF, VT, FF, CR.
constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char32_t ascii_lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

inline std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

inline std::string to_ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Whether `text` equals `lower` (already lower-case ASCII) once its letters are lowered.
inline bool equals_ascii_lowered(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char x, char y) { return ascii_lower(x) == y; });
}

// Whether `text` contains `needle_lower` (already lower-cased), ignoring ASCII case.
inline bool contains_ignoring_ascii_case(std::string_view text, std::string_view needle_lower) {
  if (needle_lower.empty()) return true;
  auto it = std::search(text.begin(), text.end(), needle_lower.begin(), needle_lower.end(),
                        [](char x, char y) { return ascii_lower(x) == y; });
  return it != text.end();
}

}  // namespace kavro::platform::text
