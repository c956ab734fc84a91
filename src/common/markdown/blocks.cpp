/*
 * Draws the tables and code blocks gathered in a MarkdownState and passes every finished line to
 * state.add_line with its length in characters. A table is measured, shrunk if it is too wide,
 * then drawn from the top rule to the bottom one. A code block is highlighted line by line and
 * padded to the full width, with one line always held back. The state carries the theme, the
 * syntaxes found and the used highlighters from one code block to the next.
 */
#include <algorithm>
#include <cmath>

#include "common/markdown/render_state.hpp"
#include "common/markdown/styles.hpp"
#include "common/ui/highlight.hpp"
#include "common/ui/text.hpp"
#include "platform/highlight/highlighter.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::common::markdown {
namespace {

namespace hl = platform::highlight;
using platform::tui::Modifier;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

constexpr Style border_style() {
  Style style;
  style.fg = kBorder;
  return style;
}

void add_border(Line& line, std::string_view text) { line.spans.emplace_back(std::string(text), border_style()); }

// Exactly `width` characters (a table's columns are counted in characters):
// ui::truncate_chars, then blanks on the right.
std::string fit_cell(std::string_view text, std::size_t width) {
  std::string out = ui::truncate_chars(text, width);
  // The min keeps the unsigned subtraction from wrapping should the text be longer than the width.
  out.append(width - std::min(width, platform::text::char_count(out)), ' ');
  return out;
}

// `bars` holds each column's run of "─", built once per table.
Line rule_line(const std::vector<std::string>& bars, std::string_view left, std::string_view middle,
               std::string_view right) {
  Line line;
  // One span per bar, one between each two bars and one at either end.
  line.spans.reserve(2 * bars.size() + 1);
  add_border(line, left);
  for (std::size_t i = 0; i < bars.size(); ++i) {
    if (i > 0) add_border(line, middle);
    add_border(line, bars[i]);
  }
  add_border(line, right);
  return line;
}

Line cell_line(const std::vector<std::size_t>& widths, const std::vector<std::string>& cells, Style cell_style) {
  static const std::string empty;
  Line line;
  // The left border, then four spans per column: blank, text, blank, border.
  line.spans.reserve(4 * widths.size() + 1);
  add_border(line, "\u2502");
  for (std::size_t i = 0; i < widths.size(); ++i) {
    // A row shorter than the header gets blank cells, and cells beyond the header's columns are
    // not drawn. With a named empty string both arms are lvalues, so no cell is copied.
    const std::string& text = i < cells.size() ? cells[i] : empty;
    line.spans.emplace_back(" ");
    line.spans.emplace_back(fit_cell(text, widths[i]), cell_style);
    line.spans.emplace_back(" ");
    add_border(line, "\u2502");
  }
  return line;
}

const hl::Syntax& find_syntax(const hl::SyntaxSet& set, const std::optional<std::string>& language) {
  if (language) {
    if (const hl::Syntax* s = set.find_by_token(*language)) return *s;
    if (const hl::Syntax* s = set.find_by_extension(*language)) return *s;
  }
  return set.plain_text();
}

// The look-up walks every syntax; a document's code blocks mostly repeat a few languages.
const hl::Syntax& code_syntax(MarkdownState& state) {
  constexpr std::size_t kRemembered = 16;
  const hl::SyntaxSet& set = hl::default_syntaxes();
  const std::optional<std::string>& language = state.code.language;
  if (!language) return set.plain_text();
  for (const auto& [name, syntax] : state.syntaxes) {
    if (name == *language) return *syntax;
  }
  const hl::Syntax& found = find_syntax(set, language);
  // A name that led to plain text is remembered as well, which spares repeating the failed search.
  // Once 16 names are held, further ones are simply looked up each time.
  if (state.syntaxes.size() < kRemembered) state.syntaxes.emplace_back(*language, &found);
  return found;
}

}  // namespace

void draw_table(MarkdownState& state) {
  TableState& t = state.table;
  // The header alone sets the number of columns; longer rows neither add columns nor widen any.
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
  // Each column costs two blanks and a border besides its text, and the left border adds one. With
  // a width of 40 and columns of 30 and 20, 57 characters are too many: 33 remain for text, the
  // ratio is 0.66, and the columns become 19 and 13, making 39.
  if (sum + 3 * n + 1 > state.width) {
    // When the frame alone does not fit, the room is 0 instead of a wrapped unsigned number.
    std::size_t room = state.width >= 3 * n + 1 ? state.width - (3 * n + 1) : 0;
    double ratio = static_cast<double>(room) / static_cast<double>(sum);
    for (std::size_t& w : widths) {
      double product = static_cast<double>(w) * ratio;
      // With only empty cells the sum is 0 and the product is not a number; converting that to an
      // integer would be undefined.
      std::size_t scaled = std::isfinite(product) && product >= 0 ? static_cast<std::size_t>(std::floor(product)) : 0;
      // The minimum of 3 takes precedence over the width: ten columns need at least 61 characters,
      // however narrow the page.
      w = std::max<std::size_t>(3, scaled);
    }
  }
  Style head;
  head.fg = kYellow;
  head.add_modifier = Modifier::BOLD;
  // Every line of the table has the same number of characters: each fitted cell holds
  // exactly its column's width.
  std::size_t chars = 3 * n + 1;
  std::vector<std::string> bars;
  bars.reserve(n);
  for (std::size_t w : widths) {
    chars += w;
    // Two more than the column, to run over the blanks on both sides of the cell.
    bars.push_back(repeat("\u2500", w + 2));
  }
  state.add_line(rule_line(bars, "\u250C", "\u252C", "\u2510"), chars);
  state.add_line(cell_line(widths, t.header, head), chars);
  state.add_line(rule_line(bars, "\u251C", "\u253C", "\u2524"), chars);
  for (const auto& row : t.rows) state.add_line(cell_line(widths, row, Style{}), chars);
  state.add_line(rule_line(bars, "\u2514", "\u2534", "\u2518"), chars);
}

void draw_code_block(MarkdownState& state) {
  const hl::Syntax& syntax = code_syntax(state);
  // Looked up at the first code block and kept in the state for the later ones.
  if (!state.theme) state.theme = hl::find_theme("base16-ocean.dark");
  // The 5,000 two-line Python blocks of 1 MiB of Markdown: 706M instructions with a new
  // highlighter per block, 614M with one kept warm (callgrind).
  hl::HighlightState* warm = nullptr;
  for (auto& [kept, highlighter] : state.highlighters) {
    // Compares syntax addresses, so two language names that lead to the same syntax share one
    // highlighter.
    if (kept == &syntax) warm = &highlighter;
  }
  if (warm) {
    // The kept highlighter has already been fed an earlier block, whose end must not affect how
    // this one begins.
    warm->restart();
  } else {
    // The pointer leads into state.highlighters; this function adds no further entry while it is
    // in use.
    warm = &state.highlighters.emplace_back(&syntax, hl::HighlightState(syntax, *state.theme)).second;
  }
  hl::HighlightState& highlighter = *warm;
  std::string_view code = state.code.code;
  Style filling;
  filling.bg = kCodeBackground;
  // Each line goes out once the next one exists: the block's last line may yet be dropped.
  Line held;
  std::size_t held_chars = 0;
  bool holding = false;
  std::size_t start = 0;
  while (start < code.size()) {
    std::size_t end = code.find('\n', start);
    // The line break stays with its line: "a\nb" is highlighted as "a\n" and then "b".
    end = end == std::string_view::npos ? code.size() : end + 1;
    std::string_view text = code.substr(start, end - start);
    Line line;
    std::size_t chars = 0;
    if (auto pieces = highlighter.highlight_line(text)) {
      line.spans.reserve(pieces->size() + 1);
      for (const hl::Piece& piece : *pieces) {
        std::string_view part = text.substr(piece.begin, piece.end - piece.begin);
        chars += platform::text::char_count(part);
        line.spans.emplace_back(std::string(part), ui::code_piece_style(piece));
      }
    }
    // Short lines are filled so that the background forms an even block; longer ones go out at
    // their own length, uncut.
    if (chars < state.width) {
      line.spans.emplace_back(std::string(state.width - chars, ' '), filling);
      chars = state.width;
    }
    if (holding) state.add_line(std::move(held), held_chars);
    held = std::move(line);
    held_chars = chars;
    holding = true;
    start = end;
  }
  // Empty code draws nothing at all.
  if (!holding) return;
  const bool blank_last =
      held.spans.empty() || (held.spans.size() == 1 && platform::text::trim(held.spans[0].content).empty());
  if (!blank_last) state.add_line(std::move(held), held_chars);
}

}  // namespace kavro::common::markdown
