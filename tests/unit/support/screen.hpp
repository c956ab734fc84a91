#pragma once
// A drawn buffer, or styled lines, as text: the way the tests compare screens.
#include <string>
#include <string_view>
#include <vector>

#include "platform/tui/buffer.hpp"
#include "platform/tui/text.hpp"

namespace kavro::test {

// The buffer's rows as text, blanks at their ends dropped.
inline std::vector<std::string> rows_of(const platform::tui::Buffer& buf) {
  std::vector<std::string> rows = platform::tui::to_lines(buf);
  for (std::string& row : rows) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
  }
  return rows;
}

// The x of the first cell on row `y` whose symbol starts `text` and the cells after it
// hold the rest, one symbol each; -1 when none does. A wide character's trailing cell is
// not a symbol of its own, so an x found here is a column on screen, not a byte offset.
inline int x_of(const platform::tui::Buffer& buf, std::uint16_t y, std::string_view text) {
  const platform::tui::Rect a = buf.area();
  for (std::uint16_t x = a.x; x + text.size() <= static_cast<std::size_t>(a.x + a.width); ++x) {
    bool all = true;
    for (std::size_t i = 0; i < text.size() && all; ++i) {
      all = buf.cell(static_cast<std::uint16_t>(x + i), y)->symbol == std::string(1, text[i]);
    }
    if (all) return x;
  }
  return -1;
}

inline std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& row : rows) out += row + "\n";
  return out;
}

// Each line's text with its styles left out.
inline std::vector<std::string> texts(const std::vector<platform::tui::Line>& lines) {
  std::vector<std::string> out;
  for (const platform::tui::Line& line : lines) {
    std::string text;
    for (const platform::tui::Span& span : line.spans) text += span.content;
    out.push_back(text);
  }
  return out;
}

}  // namespace kavro::test
