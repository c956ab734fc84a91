/*
 * Turns a text into styled lines for a preview. The path and the first line pick a syntax, then
 * each line goes through one highlighter state, and the coloured pieces it returns become spans
 * without their line endings. The state carries over from line to line, so lines must be fed in
 * order from the top.
 */
#include "ui/highlight.hpp"

#include "platform/highlight/highlighter.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::ui {
namespace {

namespace hl = platform::highlight;
using platform::tui::Color;
using platform::tui::Line;
using platform::tui::Modifier;
using platform::tui::Span;
using platform::tui::Style;

// Tries the extension, then the whole file name, then the first line, and falls back to plain
// text. The result refers into `set`, which must outlive it.
const hl::Syntax& choose_syntax(const hl::SyntaxSet& set, std::string_view text, std::string_view path) {
  std::string_view file_name = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
  auto dot = file_name.rfind('.');
  // A leading dot starts no extension: ".bashrc" is looked up by its whole name, while "a.tar.gz"
  // is looked up as "gz".
  if (dot != std::string_view::npos && dot > 0) {
    std::string_view extension = file_name.substr(dot + 1);
    if (platform::text::is_valid_utf8(extension)) {
      if (const hl::Syntax* s = set.find_by_extension(extension)) return *s;
    }
  }
  if (!file_name.empty() && platform::text::is_valid_utf8(file_name)) {
    if (const hl::Syntax* s = set.find_by_token(file_name)) return *s;
  }
  if (!text.empty()) {
    std::string_view first = text.substr(0, text.find('\n'));
    if (text.find('\n') != std::string_view::npos && !first.empty() && first.back() == '\r') first.remove_suffix(1);
    if (const hl::Syntax* s = set.find_by_first_line(first)) return *s;
  }
  return set.plain_text();
}

}  // namespace

Style code_piece_style(const hl::Piece& piece) {
  Style style;
  style.fg = Color::rgb(piece.foreground.r, piece.foreground.g, piece.foreground.b);
  style.bg = kCodeBackground;
  if (piece.font_style & hl::kBold) style.add_modifier |= Modifier::BOLD;
  if (piece.font_style & hl::kItalic) style.add_modifier |= Modifier::ITALIC;
  if (piece.font_style & hl::kUnderline) style.add_modifier |= Modifier::UNDERLINED;
  return style;
}

HighlightedText highlight_text(std::string_view text, std::string_view path) {
  const hl::SyntaxSet& set = hl::default_syntaxes();
  const hl::Syntax& syntax = choose_syntax(set, text, path);
  HighlightedText out;
  if (syntax.name != set.plain_text().name) out.syntax = std::string(syntax.name);
  hl::HighlightState state(syntax, *hl::find_theme("base16-ocean.dark"));
  Style line_style;
  line_style.bg = kCodeBackground;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The line handed on keeps its newline: "a\nb" is cut into "a\n" and "b". The endings are
    // trimmed from the spans afterwards.
    end = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(start, end - start);
    Line styled;
    styled.style = line_style;
    if (auto pieces = state.highlight_line(line)) {
      for (const hl::Piece& piece : *pieces) {
        std::string_view part = line.substr(piece.begin, piece.end - piece.begin);
        while (!part.empty() && (part.back() == '\n' || part.back() == '\r')) part.remove_suffix(1);
        if (part.empty()) continue;
        styled.spans.emplace_back(std::string(part), code_piece_style(piece));
      }
    }
    out.lines.push_back(std::move(styled));
    start = end;
  }
  // Drops one empty line at the end: "a\n\n" is cut into two lines and gives one, while "a\n"
  // keeps its only line because that has text.
  if (!text.empty() && text.back() == '\n' && !out.lines.empty()) {
    bool has_text = false;
    for (const Span& span : out.lines.back().spans) has_text = has_text || !span.content.empty();
    if (!has_text) out.lines.pop_back();
  }
  return out;
}

}  // namespace kavro::ui
