#pragma once
// Markdown text as styled terminal lines that fit a number of columns, for the detail page
// of the visual resources and the assistant's messages. Pure: no input or output and no
// shared state but the highlighter's definitions, so any thread may call it.
//
// Lengths here count characters (Unicode scalar values), not display columns.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tui/text.hpp"

namespace kavro::common::markdown {

using platform::tui::Line;

// Never empty. A width of 0 is read as 1: the wrapping needs a column to make progress.
std::vector<Line> render(std::string_view text, std::size_t width);

// The text with a line between any two lines whose quote depths differ, holding only the
// shallower depth's markers, so that no line continues a paragraph of a deeper quote.
std::string separate_quote_levels(std::string_view text);
// The number of quote markers (">", optionally followed by a space) at the line's start.
std::size_t quote_markers(std::string_view line);

// Every line fitted to `width` (at least 1): lines that fit stay as they are, wider ones are
// re-flowed word by word, and a quoted line repeats its gutter on each continuation.
std::vector<Line> wrap_lines(std::vector<Line> lines, std::size_t width);
// One line re-flowed to `limit` characters (none: no limit). At least one line.
std::vector<Line> wrap_spans(const Line& line, std::optional<std::size_t> limit);

}  // namespace kavro::common::markdown
