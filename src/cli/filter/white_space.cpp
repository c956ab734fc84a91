/*
 * Finds white space in UTF-8 text by decoding one code point at a time and testing it against a
 * fixed set. Trimming and splitting share one forward matcher, and trimming also steps backward
 * through it. Results are views into the caller's text, which must outlive them.
 */
#include "cli/filter/white_space.hpp"

#include <cstddef>

namespace kavro::cli::filter {
namespace {

// Length of the white-space code point at `pos`, or 0 when there is none there.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) return (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) ? 1 : 0;
  std::size_t left = text.size() - pos;
  // Requiring two remaining bytes keeps a sequence cut off at the end of the text from being read
  // past it. For C2 A0, (0x02 << 6) | 0x20 gives 0xA0, a match of length 2.
  if (b0 >= 0xC0 && b0 < 0xE0 && left >= 2) {
    char32_t cp = (char32_t(b0 & 0x1F) << 6) | (byte(pos + 1) & 0x3F);
    return (byte(pos + 1) & 0xC0) == 0x80 && is_white_space(cp) ? 2 : 0;
  }
  if (b0 >= 0xE0 && b0 < 0xF0 && left >= 3) {
    if ((byte(pos + 1) & 0xC0) != 0x80 || (byte(pos + 2) & 0xC0) != 0x80) return 0;
    char32_t cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(byte(pos + 1) & 0x3F) << 6) | (byte(pos + 2) & 0x3F);
    return is_white_space(cp) ? 3 : 0;
  }
  return 0;  // no four-byte code point is white space
}

// Length of the white-space code point that ends at `end`, or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) {
  for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
    // The match must end exactly at `end`: in " x", length 2 finds the space, but its length 1
    // differs, so nothing is trimmed.
    if (white_space_at(text, end - length) == length) return length;
  }
  return 0;
}

}  // namespace

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = white_space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  // Text of white space alone leaves begin at the size, so this loop is skipped and the result is
  // empty.
  while (end > begin) {
    std::size_t n = white_space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    std::size_t n = white_space_at(text, pos);
    if (n > 0) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
      pos += n;
    } else {
      if (start == std::string_view::npos) start = pos;
      // Stepping by one byte is enough, since a continuation byte never matches and so cannot
      // split a character.
      ++pos;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

}  // namespace kavro::cli::filter
