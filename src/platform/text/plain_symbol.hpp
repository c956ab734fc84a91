#pragma once
// The one shortcut of the cluster walk that writers of many cells take themselves: the
// symbols screens draw most besides ASCII (borders, sparkline blocks, braille charts,
// dashes, bullets and ellipses) are one cell wide, of no grapheme class that joins them
// to what follows, and never given an emoji presentation.
#include <cstddef>
#include <string_view>

namespace kavro::platform::text {

bool plain_symbol(char32_t c);

// The byte length of the cluster at `pos` (pos < text.size()) when it is such a symbol
// standing alone (followed by the end, by ASCII, by another such symbol or by a byte that
// is not UTF-8): one cell, and the Unicode tables have nothing to add. 0 otherwise.
// GraphemeCursor::next gives the same cluster.
std::size_t plain_symbol_at(std::string_view text, std::size_t pos);

}  // namespace kavro::platform::text
