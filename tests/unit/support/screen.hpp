#pragma once
// A drawn buffer, or styled lines, as text: the way the tests compare screens.
#include <string>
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
