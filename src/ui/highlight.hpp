#pragma once
// Syntax highlighting of file previews: the text cut into styled lines on the dark code
// background, with the syntax chosen by the file's extension, name or first line.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tui/text.hpp"

namespace kavro::ui {

struct HighlightedText {
  std::vector<platform::tui::Line> lines;  // one per line of the input
  std::optional<std::string> syntax;       // none when the text was shown as plain text
};

HighlightedText highlight_text(std::string_view text, std::string_view path);

}  // namespace kavro::ui
