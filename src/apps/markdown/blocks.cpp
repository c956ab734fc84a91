/*
 * Draws a collected table or code block into finished lines at the end of the render state. A
 * table is measured first, shrunk if it is too wide, and then built from rules and rows that share
 * one list of column widths. A code block goes through the highlighter line by line and is filled
 * up to the render width. Both read what the state has gathered and append to `state.lines`;
 * neither clears the collected content.
 */
#include <algorithm>
#include <cmath>

#include "apps/markdown/render_state.hpp"
#include "apps/markdown/styles.hpp"
#include "platform/highlight/highlighter.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "ui/highlight.hpp"

namespace kavro::apps::markdown {
namespace {

namespace hl = platform::highlight;
using platform::tui::Modifier;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

Span border(std::string text) {
  Style style;
  style.fg = kBorder;
  return {std::move(text), style};
}

// Gives exactly `width` characters for a width of 1 or more: "ab" in 4 becomes "ab" and two
// blanks, "abcdef" in 4 becomes "abc…". The ellipsis takes the last place, so one character less
// is kept.
std::string fit_cell(std::string_view text, std::size_t width) {
  std::size_t n = platform::text::char_count(text);
  if (n <= width) return std::string(text) + std::string(width - n, ' ');
  std::size_t keep = width == 0 ? 0 : width - 1;
  return std::string(text.substr(0, platform::text::byte_offset_of_char(text, keep))) + "\u2026";
}

Line rule_line(const std::vector<std::size_t>& widths, std::string_view left, std::string_view middle,
               std::string_view right) {
  Line line;
  line.spans.push_back(border(std::string(left)));
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) line.spans.push_back(border(std::string(middle)));
    // Two more than the column's width, for the blank that cell_line() puts on each side of the
    // text; otherwise the corners would not meet the vertical borders.
    line.spans.push_back(border(repeat("\u2500", widths[i] + 2)));
  }
  line.spans.push_back(border(std::string(right)));
  return line;
}

Line cell_line(const std::vector<std::size_t>& widths, const std::vector<std::string>& cells, Style cell_style) {
  static const std::string empty;
  Line line;
  line.spans.push_back(border("\u2502"));
  for (std::size_t i = 0; i < widths.size(); ++i) {
    // A row shorter than the header gets empty cells, so its borders still line up; cells beyond
    // the last column are not drawn.
    const std::string& text = i < cells.size() ? cells[i] : empty;
    line.spans.emplace_back(" ");
    line.spans.emplace_back(fit_cell(text, widths[i]), cell_style);
    line.spans.emplace_back(" ");
    line.spans.push_back(border("\u2502"));
  }
  return line;
}

// The language word is tried as a syntax token, then as a file extension. An unknown or absent one
// gives plain text, so there is a syntax to return in each case.
const hl::Syntax& code_syntax(const hl::SyntaxSet& set, const std::optional<std::string>& language) {
  if (language) {
    if (const hl::Syntax* s = set.find_by_token(*language)) return *s;
    if (const hl::Syntax* s = set.find_by_extension(*language)) return *s;
  }
  return set.plain_text();
}

}  // namespace

// The header sets the number of columns; further cells in a row neither count for the widths nor
// appear.
void draw_table(MarkdownState& state) {
  TableState& t = state.table;
  const std::size_t n = t.header.size();
  std::vector<std::size_t> widths(n);
  for (std::size_t i = 0; i < n; ++i) widths[i] = platform::text::char_count(t.header[i]);
  for (const auto& row : t.rows) {
    for (std::size_t j = 0; j < n && j < row.size(); ++j) {
      widths[j] = std::max(widths[j], platform::text::char_count(row[j]));
    }
  }
  std::size_t sum = 0;
  for (std::size_t w : widths) sum += w;
  // Each column costs two blanks and a border, and one border more closes the row: 3 * n + 1. For
  // widths 10 and 20 in a render width of 27, 37 is too much; 20 characters of room give a ratio
  // of 2/3 and widths 6 and 13, 26 in all.
  if (sum + 3 * n + 1 > state.width) {
    std::size_t room = state.width >= 3 * n + 1 ? state.width - (3 * n + 1) : 0;
    double ratio = static_cast<double>(room) / static_cast<double>(sum);
    for (std::size_t& w : widths) {
      double product = static_cast<double>(w) * ratio;
      // With nothing but empty cells `sum` is 0 and the ratio is 0/0, not a number; casting that
      // to an integer would be undefined, so it counts as 0.
      std::size_t scaled = std::isfinite(product) && product >= 0 ? static_cast<std::size_t>(std::floor(product)) : 0;
      // The minimum of 3 goes before the render width: a table with many columns can still come
      // out wider.
      w = std::max<std::size_t>(3, scaled);
    }
  }
  Style head;
  head.fg = kYellow;
  head.add_modifier = Modifier::BOLD;
  state.lines.push_back(rule_line(widths, "\u250C", "\u252C", "\u2510"));
  state.lines.push_back(cell_line(widths, t.header, head));
  state.lines.push_back(rule_line(widths, "\u251C", "\u253C", "\u2524"));
  for (const auto& row : t.rows) state.lines.push_back(cell_line(widths, row, Style{}));
  state.lines.push_back(rule_line(widths, "\u2514", "\u2534", "\u2518"));
}

void draw_code_block(MarkdownState& state) {
  const hl::SyntaxSet& set = hl::default_syntaxes();
  const hl::Syntax& syntax = code_syntax(set, state.code.language);
  // One highlighter serves the whole block, and its lines are fed in order, so that state carried
  // from line to line, as in a block comment, is kept.
  hl::HighlightState highlighter(syntax, *hl::find_theme("base16-ocean.dark"));
  std::string_view code = state.code.code;
  Style filling;
  filling.bg = kCodeBackground;
  std::vector<Line> block;
  std::size_t start = 0;
  while (start < code.size()) {
    std::size_t end = code.find('\n', start);
    end = end == std::string_view::npos ? code.size() : end + 1;
    std::string_view text = code.substr(start, end - start);
    Line line;
    std::size_t chars = 0;
    if (auto pieces = highlighter.highlight_line(text)) {
      for (const hl::Piece& piece : *pieces) {
        std::string part(text.substr(piece.begin, piece.end - piece.begin));
        chars += platform::text::char_count(part);
        line.spans.emplace_back(std::move(part), ui::code_piece_style(piece));
      }
    }
    // Blanks carry the code background to the render width, so the block shows as a rectangle; a
    // longer line is not cut here.
    if (chars < state.width) line.spans.emplace_back(std::string(state.width - chars, ' '), filling);
    block.push_back(std::move(line));
    start = end;
  }
  if (!block.empty()) {
    const Line& last = block.back();
    // At most one line is taken off the end, and only if it has no more than one span and that is
    // blank.
    if (last.spans.empty() || (last.spans.size() == 1 && platform::text::trim(last.spans[0].content).empty())) {
      block.pop_back();
    }
  }
  for (Line& line : block) state.lines.push_back(std::move(line));
}

}  // namespace kavro::apps::markdown
