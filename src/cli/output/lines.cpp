/*
 * Builds the text of the header, separator and row lines from a finished layout. Both kinds of row
 * go through append_cells_line, which asks a callable for each column's text, so colouring,
 * shading and gaps are the same for TableRow and TableCells. The append functions add to a string
 * the caller owns, and the public functions wrap them to return a single line. Each line ends with
 * a newline.
 */
#include "cli/output/detail.hpp"

namespace kavro::cli::output {
namespace detail {
namespace {

// Must follow the same rule as the layout's gap sum, or the lines come out wider or narrower than
// the fitted width.
bool gap_after(const TableLayout& layout, std::size_t i) {
  return i + 1 < layout.columns.size() && !layout.columns[i].no_gap;
}

}  // namespace

void append_header_line(std::string& out, const TableLayout& layout, const Palette& palette) {
  out += palette.bold;
  for (std::size_t i = 0; i < layout.columns.size(); ++i) {
    append_fitted(out, layout.columns[i].title, layout.widths[i], layout.columns[i].title_align);
    if (gap_after(layout, i)) out += "  ";
  }
  out += palette.reset;
  out += '\n';
}

void append_separator_line(std::string& out, const TableLayout& layout) {
  for (std::size_t i = 0; i < layout.columns.size(); ++i) {
    if (layout.columns[i].blank_rule) {
      out.append(layout.widths[i], ' ');
    } else {
      // The rule character is three bytes but stands for one column, so it is appended once per
      // column and the text is three times as long in bytes.
      for (std::size_t k = 0; k < layout.widths[i]; ++k) out += "\xE2\x95\x8C";  // "╌"
    }
    if (gap_after(layout, i)) out += "  ";
  }
  out += '\n';
}

namespace {

// `cell(i)` is the text of the row for layout column i.
template <typename CellOf>
void append_cells_line(std::string& out, CellOf cell, std::size_t row_number, const TableLayout& layout,
                       bool striped, const Palette& palette) {
  // Rows 0, 2, 4 and so on are shaded, so striping starts with the first row written.
  bool shaded = striped && row_number % 2 == 0;
  if (shaded) out += palette.shade;
  for (std::size_t i = 0; i < layout.columns.size(); ++i) {
    const TableColumn& column = layout.columns[i];
    if (column.color) {
      // The colour is written before fitting, so it also covers the padding of the cell.
      out += *column.color;
      append_fitted(out, cell(i), layout.widths[i], column.align);
      if (shaded) {
        // A full reset would also end the shading, so it is put back at once.
        out += palette.reset;
        out += palette.shade;
      } else {
        out += palette.default_fg;
      }
    } else {
      append_fitted(out, cell(i), layout.widths[i], column.align);
    }
    // The gap comes after the colour has ended but before the shading does, so the stripe runs on
    // between columns.
    if (gap_after(layout, i)) out += "  ";
  }
  // Ends the shading before the newline, so it does not carry over into the next line.
  if (shaded) out += palette.reset;
  out += '\n';
}

}  // namespace

void append_row_line(std::string& out, const TableRow& row, std::size_t row_number, const TableLayout& layout,
                     bool striped, const Palette& palette) {
  // A key the row lacks gives an empty text, which append_fitted turns into spaces over the full
  // width.
  append_cells_line(
      out, [&](std::size_t i) { return row.get(layout.columns[i].key); }, row_number, layout, striped, palette);
}

void append_row_line(std::string& out, const TableCells& rows, std::size_t row, std::size_t row_number,
                     std::span<const std::size_t> slots, const TableLayout& layout, bool striped,
                     const Palette& palette) {
  // The slot has to be checked first, because TableCells::get indexes without a bounds check.
  append_cells_line(
      out, [&](std::size_t i) { return slots[i] < rows.keys().size() ? rows.get(row, slots[i]) : std::string_view{}; },
      row_number, layout, striped, palette);
}

}  // namespace detail

// A replaced cell keeps its place in the vector. The row stores only a view of the key, so the
// key's characters must outlive the row.
void TableRow::set(std::string_view key, std::string text) {
  for (auto& [existing, cell] : cells) {
    if (existing == key) {
      cell = std::move(text);
      return;
    }
  }
  cells.emplace_back(key, std::move(text));
}

// The view points into the row's own string and is valid only until that cell changes or the row
// goes away.
std::string_view TableRow::get(std::string_view key) const {
  for (const auto& [existing, cell] : cells) {
    if (existing == key) return cell;
  }
  return {};
}

std::string header_line(const TableLayout& layout, const Palette& palette) {
  std::string out;
  detail::append_header_line(out, layout, palette);
  return out;
}

std::string separator_line(const TableLayout& layout) {
  std::string out;
  detail::append_separator_line(out, layout);
  return out;
}

std::string row_line(const TableRow& row, std::size_t row_number, const TableLayout& layout, bool striped,
                     const Palette& palette) {
  std::string out;
  detail::append_row_line(out, row, row_number, layout, striped, palette);
  return out;
}

}  // namespace kavro::cli::output
