#pragma once
// Texts a pattern cannot match without: a cheap test that spares the engine a search of a
// line that holds none of them. Grammars for C++ are full of patterns that open with
// zero-width alternatives (`(?<=\W)|(?=\W)|^`), so the engine cannot skip ahead by their
// first character and tries every position of the line, only to fail for want of a
// keyword the line never had.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::platform::highlight {

// Texts one of which every match of `pattern` (Oniguruma's Ruby syntax) holds, either in
// the matched text or in what its lookarounds assert is there; none when the pattern has
// no such texts or uses something this reading does not follow (options such as (?i) or
// (?x), escapes by code, conditionals), which is always the safe answer.
std::optional<std::vector<std::string>> required_literals(std::string_view pattern);

// The byte values a text holds, gathered once per text: a literal whose first or last
// byte is missing needs no look. Most of the literals the highlighter checks on a line are
// keywords and punctuation it does not hold. Callgrind, 64 KiB of Python searched one by
// one: 364M -> 349M instructions for the highlighting (C++ unchanged).
class ByteSet {
 public:
  void assign(std::string_view text);
  bool has(unsigned char byte) const { return (bits_[byte >> 6] >> (byte & 63)) & 1; }

 private:
  unsigned long long bits_[4] = {};
};

// Whether `text`, whose bytes are `bytes`, holds one of `literals`.
bool holds_any(std::string_view text, const ByteSet& bytes, const std::vector<std::string>& literals);
bool holds_any(std::string_view text, const std::vector<std::string>& literals);

}  // namespace kavro::platform::highlight
