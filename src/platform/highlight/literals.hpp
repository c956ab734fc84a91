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

// Whether `text` holds one of `literals`.
bool holds_any(std::string_view text, const std::vector<std::string>& literals);

}  // namespace kavro::platform::highlight
