/*
 * Trims, counts and splits on white space without copying: apart from trimmed, the text results
 * are views into the caller's text, which must outlive them. Ill-formed bytes are never white
 * space, so they stop a trim and belong to a word.
 */
#include "platform/text/white_space.hpp"

#include <utf8proc.h>

#include "platform/text/utf8.hpp"

namespace kavro::platform::text {

bool is_break_space(char32_t cp) {
  // These no-break spaces are in category Zs too, so they must be ruled out before the category
  // test.
  if (cp == 0x00A0 || cp == 0x2007 || cp == 0x202F) return false;
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_ZS;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Decoded d = decode_at(text, pos);
    if (!d.valid || !is_white_space(d.ch)) break;
    pos += d.len;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const Decoded d = decode_before(text, end);
    if (!d.valid || !is_white_space(d.ch)) break;
    end -= d.len;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string trimmed(std::string_view text) { return std::string(trim(text)); }

std::size_t leading_white_space_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    const Decoded d = decode_at(text, pos);
    if (!d.valid || !is_white_space(d.ch)) break;
    pos += d.len;
  }
  return count;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  // A word has at least one byte, so an empty result can only mean that the text is used up.
  for (std::string_view word; !(word = next_word(text, pos)).empty();) words.push_back(word);
  return words;
}

std::string_view next_word(std::string_view text, std::size_t& pos) {
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    // Plain ASCII needs no decoding: most descriptions are nothing else.
    Decoded d = byte < 0x80 ? Decoded{byte, 1, true} : decode_at(text, pos);
    if (d.valid && is_white_space(d.ch)) {
      // pos is left on the white space behind the word, and the next call skips it. Over "a  b"
      // the calls return "a" with pos 1, "b" with pos 4, then an empty view.
      if (start != std::string_view::npos) return text.substr(start, pos - start);
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += d.len;
  }
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

}  // namespace kavro::platform::text
