#pragma once
// Text routines the views share when they turn data into cells.
//
// Fitting a text to a width has two rules here, each under one name, and a view's own
// fitting helpers delegate to them:
// - in display cells, as the screen lays text out: cut_to_cells (and pad_cells for a
//   table cell of exactly that width);
// - in code points (Unicode scalar values), for texts measured by characters:
//   truncate_chars.
// Both keep whole units and end a cut text in "…".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tui/style.hpp"
#include "platform/tui/text.hpp"

namespace kavro::common::ui {

// "-" for 0, then 999, 1.2k, 100k, 123k, 1.2M, 1000M.
std::string compact_count(std::uint64_t count);

// At most n code points; a cut text ends in "…" (nothing for n = 0).
std::string truncate_chars(std::string_view text, std::size_t n);

// A cell of a table or a header segment: the text made terminal-safe, then at most
// `width` display cells of it, cut before the cluster that would pass the width and
// ending in "…" when cut. Wide characters count two cells, combining marks stay with
// their base, removed control characters count nothing, so a column after it never moves.
std::string cut_to_cells(std::string_view text, std::size_t width);
// The display cells of the text once made terminal-safe: what cut_to_cells measures, so a
// column as wide as its longest text shows every cell whole.
std::size_t safe_cells(std::string_view text);
// A table cell exactly `width` display cells wide: cut_to_cells, then blanks after the
// text, or before it when the column is right-aligned.
std::string pad_cells(std::string_view text, std::size_t width, bool right_aligned = false);

// Prose at most `width` display cells: a text that does not fit ends at the last whole
// word that leaves room for "…", so no word is shown half; a first word wider than the
// width is cut inside it (cut_to_cells), as nothing shorter would say more.
std::string cut_at_word(std::string_view text, std::size_t width);
// A path at most `width` display cells: one that does not fit loses its start behind a
// leading "…", so that its last segments (the file name, the folder something goes
// into) stay visible.
std::string cut_path_left(std::string_view text, std::size_t width);
// A name at most `width` display cells: one that does not fit keeps its start and its end
// around a "…", the start taking the odd cell, so two long names that differ at either
// end still read apart.
std::string cut_middle(std::string_view text, std::size_t width);
// Key hints joined by `separator` in at most `width` cells: where they do not all fit,
// whole hints are dropped from the end, so no hint is cut mid-word. With `keep_last` the
// last one (the way out, Esc) is kept as long as it fits and the ones before it go first.
std::string fit_hints(const std::vector<std::string>& hints, std::string_view separator, std::size_t width,
                      bool keep_last = false);
// The head of a card's top border, "─ {title} ": the title is made terminal-safe on its
// own, so that a control sequence it ends with cannot take the blank after it.
std::string card_head(std::string_view title);

// Exactly `width` characters: spans cut (or dropped) once the width is used
// up, then one span of blanks in `fill` for what is left.
std::vector<platform::tui::Span> fit_spans(std::vector<platform::tui::Span> spans, std::size_t width,
                                           platform::tui::Style fill);

// At most `count` characters from character index `first`; empty past the end.
std::string slice_columns(std::string_view text, std::size_t first, std::size_t count);

// A byte count in B, K, M or G with one decimal, the unit chosen after rounding, so
// that a size just under a mebibyte reads "1.0M", never "1024.0K".
std::string human_size(std::uint64_t bytes);

// "{count} {one}" for a count of 1, else "{count} {many}".
std::string counted(std::uint64_t count, std::string_view one, std::string_view many);

// Words separated by runs of Unicode white space, joined by single blanks.
std::string collapse_whitespace(std::string_view text);

}  // namespace kavro::common::ui
