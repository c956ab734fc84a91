#pragma once
// ASCII-only case handling: filters compare letters ignoring ASCII case and leave every
// other byte as it is.
#include <algorithm>
#include <string>
#include <string_view>

namespace kavro::cli::filter::ascii {

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

inline std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper(c);
  return out;
}

inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Whether `text` contains `needle_lower` (already lower-cased), ignoring ASCII case.
inline bool contains_ignoring_case(std::string_view text, std::string_view needle_lower) {
  if (needle_lower.empty()) return true;
  auto it = std::search(text.begin(), text.end(), needle_lower.begin(), needle_lower.end(),
                        [](char x, char y) { return lower(x) == y; });
  return it != text.end();
}

}  // namespace kavro::cli::filter::ascii
