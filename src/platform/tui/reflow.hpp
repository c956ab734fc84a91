#pragma once
// Breaking styled lines into rows of a given width.
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/tui/style.hpp"
#include "platform/tui/text.hpp"

namespace kavro::platform::tui {

struct StyledGrapheme {
  std::string_view symbol;  // points into the line it came from
  Style style;              // the line style with the span style laid over
  std::uint8_t width = 1;
};

// The drawable graphemes of a line.
std::vector<StyledGrapheme> styled_graphemes(const Line& line);

// Word wrapping: words move to the next row whole when they do not fit and
// are broken only when longer than a row. Whitespace where a row breaks is
// dropped. With `trim` the whitespace at the start of every row goes too;
// without it the line's own indentation stays on its first row. A line
// always gives at least one row (an empty line one empty row), except for
// width 0, which gives none.
std::vector<std::vector<StyledGrapheme>> wrap_words(const Line& line, std::uint16_t width, bool trim);

}  // namespace kavro::platform::tui
