#pragma once
// Syntax highlighting of file previews: the text cut into styled lines on the dark code
// background, with the syntax chosen by the file's extension, name or first line.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tui/style.hpp"
#include "platform/tui/text.hpp"

namespace kavro::platform::highlight {
struct Piece;
}

namespace kavro::ui {

struct HighlightedText {
  std::vector<platform::tui::Line> lines;  // one per line of the input
  std::optional<std::string> syntax;       // none when the text was shown as plain text
};

// The dark background every highlighted code line is drawn on.
inline constexpr platform::tui::Color kCodeBackground = platform::tui::Color::hex(0x141419);

HighlightedText highlight_text(std::string_view text, std::string_view path);

// One highlighted piece's colour and font style, on the code background.
platform::tui::Style code_piece_style(const platform::highlight::Piece& piece);

}  // namespace kavro::ui
