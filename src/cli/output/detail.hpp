#pragma once
// Pieces of the table writer shared by its files.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/output.hpp"

namespace kavro::cli::output::detail {

struct Span {
  std::size_t begin;
  std::size_t end;
};

// The first escape sequence at or after `from`: ESC and one byte "@".."_" other than "[",
// or ESC "[" parameters (0x30-0x3F)* intermediates (0x20-0x2F)* and a final byte 0x40-0x7E.
// Same matches as `kAnsiPatternText`, without the regex engine.
std::optional<Span> find_ansi(std::string_view text, std::size_t from);

// Appends `text` fitted to `width` columns (see `truncate_cell`).
void append_fitted(std::string& out, std::string_view text, std::size_t width, Align align);

// The lines of `header_line`, `separator_line` and `row_line`, appended to `out`.
void append_header_line(std::string& out, const TableLayout& layout, const Palette& palette);
void append_separator_line(std::string& out, const TableLayout& layout);
void append_row_line(std::string& out, const TableRow& row, std::size_t row_number, const TableLayout& layout,
                     bool striped, const Palette& palette);
// The same for row `row` of `rows`, written as row `row_number`; `slots[i]` is the key slot
// of layout column i (past the last slot when the column has no cells).
void append_row_line(std::string& out, const TableCells& rows, std::size_t row, std::size_t row_number,
                     std::span<const std::size_t> slots, const TableLayout& layout, bool striped,
                     const Palette& palette);

}  // namespace kavro::cli::output::detail
