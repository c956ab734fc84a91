/*
 * Flattens a styled line into graphemes and packs them into rows of limited width. Wrapping first
 * resolves the spans into one sequence, then repeatedly takes a run of white space with the word
 * after it and decides whether the pair joins the current row, the word opens a new one, or the
 * word must be cut. The graphemes hold views into the line's text, so the line has to outlive the
 * rows.
 */
#include "platform/tui/reflow.hpp"

#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "platform/text/width.hpp"

namespace kavro::platform::tui {
namespace {

// Breakable white space; no-break spaces keep words together.
bool is_whitespace(std::string_view symbol) {
  if (symbol == " ") return true;
  if (symbol.size() < 2 || static_cast<unsigned char>(symbol[0]) < 0x80) return false;
  const platform::text::Decoded d = platform::text::decode_at(symbol, 0);
  // The whole grapheme must be that one code point; a space character with marks attached counts
  // as part of a word.
  return d.valid && d.len == symbol.size() && platform::text::is_break_space(d.ch);
}

std::size_t run_width(const std::vector<StyledGrapheme>& gs, std::size_t from, std::size_t to) {
  std::size_t w = 0;
  for (std::size_t i = from; i < to; ++i) w += gs[i].width;
  return w;
}

}  // namespace

std::vector<StyledGrapheme> styled_graphemes(const Line& line) {
  std::vector<StyledGrapheme> out;
  for (const auto& span : line.spans) {
    Style style = line.style.patch(span.style);
    platform::text::GraphemeCursor cursor(span.content);
    platform::text::Grapheme g;
    while (cursor.next(g)) {
      // What remains takes at least one column each, so the width sums in wrap_words grow with
      // every grapheme placed.
      if (g.control || g.width == 0) continue;
      out.push_back(StyledGrapheme{g.text, style, g.width});
    }
  }
  return out;
}

std::vector<std::vector<StyledGrapheme>> wrap_words(const Line& line, std::uint16_t width, bool trim) {
  std::vector<std::vector<StyledGrapheme>> rows;
  if (width == 0) return rows;
  std::vector<StyledGrapheme> gs = styled_graphemes(line);
  std::vector<StyledGrapheme> cur;
  std::size_t cur_w = 0;
  auto push_row = [&] {
    rows.push_back(std::move(cur));
    // A moved-from vector has no guaranteed content, so it is cleared before the next row fills
    // it.
    cur.clear();
    cur_w = 0;
  };
  auto place = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      cur.push_back(gs[i]);
      cur_w += gs[i].width;
    }
  };

  std::size_t i = 0, n = gs.size();
  while (i < n) {
    std::size_t ws_start = i;
    while (i < n && is_whitespace(gs[i].symbol)) ++i;
    std::size_t ws_end = i;
    std::size_t word_start = i;
    while (i < n && !is_whitespace(gs[i].symbol)) ++i;
    std::size_t word_end = i;
    std::size_t ws_w = run_width(gs, ws_start, ws_end);
    std::size_t word_w = run_width(gs, word_start, word_end);

    // An empty word can only occur once the input is used up, so leaving the loop here loses
    // nothing but white space that does not fit.
    if (word_start == word_end) {
      // White space at the end of the line.
      if (!trim) {
        for (std::size_t k = ws_start; k < ws_end && cur_w + gs[k].width <= width; ++k) place(k, k + 1);
      }
      break;
    }

    bool at_row_start = cur.empty();
    // White space between two words of a row is kept. At the start of a row it stays only as the
    // indentation of the first row, and only without trim.
    bool keep_lead = at_row_start ? (!trim && rows.empty()) : true;
    std::size_t lead_w = keep_lead ? ws_w : 0;
    // For "ab cd ef" at width 5, "ab" and " cd" fill the row with 2 + 1 + 2 columns; " ef" would
    // make 8, so "ef" opens the next row without its space.
    if (cur_w + lead_w + word_w <= width) {
      if (keep_lead) place(ws_start, ws_end);
      place(word_start, word_end);
      continue;
    }
    if (!cur.empty()) push_row();
    if (word_w <= width) {
      place(word_start, word_end);
      continue;
    }
    // A word longer than a row is broken where the row ends.
    for (std::size_t k = word_start; k < word_end; ++k) {
      // No row could hold this grapheme, so it is left out.
      if (gs[k].width > width) continue;
      // A word of ten single columns at width 4 gives pieces of 4, 4 and 2; the last stays in
      // `cur`, where the next word may join it.
      if (cur_w + gs[k].width > width) push_row();
      place(k, k + 1);
    }
  }
  // The second condition gives an empty line its one empty row, which line_count and drawing rely
  // on to keep blank lines.
  if (!cur.empty() || rows.empty()) rows.push_back(std::move(cur));
  return rows;
}

}  // namespace kavro::platform::tui
