#pragma once
// Command-line tables: rows of cell texts fitted to the terminal width, with an optional
// bold header, striped rows and "..." truncation that keeps escape sequences, wide
// characters and combining marks intact. Also the one-name-per-line output of `-l`.
//
// Output goes through a 64 KiB buffer under the standard-output lock. A reader that went
// away (broken pipe, e.g. `| head -1`) ends the output quietly and counts as success.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/palette.hpp"

namespace kavro::platform::regex {
class Regex;
}

namespace kavro::cli::output {

enum class Align : std::uint8_t { Left = 0, Centre = 1, Right = 2 };

// One row: cell texts by column key. A key the row lacks is an empty cell. Cells may
// hold escape sequences.
struct TableRow {
  std::vector<std::pair<std::string_view, std::string>> cells;

  // Sets (or replaces) the cell of `key`.
  void set(std::string_view key, std::string text);
  // The cell of `key`, empty when the row has none.
  std::string_view get(std::string_view key) const;
};

// Many rows in one text buffer: the cells of a long table without a string (or a key)
// per cell. Each row holds one cell per key given at construction, empty until set; a
// cell whose key is not among them is dropped. Texts are copied in.
class TableCells {
 public:
  explicit TableCells(std::vector<std::string_view> keys);

  // Starts a new row, with every cell empty.
  void add_row();
  // add_row, then the row's cells of the known keys.
  void add_row(const TableRow& row);
  // Sets (or replaces) the cell of `key` in the last row.
  void set(std::string_view key, std::string_view text);
  // A cell of the last row written in place: its text is appended to the string that
  // open_cell returns, and close_cell makes it the cell of key number `slot` (an index into
  // keys()), replacing what it held. Nothing else may be written in between.
  std::string& open_cell() { return text_; }
  void close_cell(std::size_t slot, std::size_t text_begin) { close_cell(size() - 1, slot, text_begin); }
  // The same for a cell of row `row`, an earlier one.
  void close_cell(std::size_t row, std::size_t slot, std::size_t text_begin);
  // Where the next cell's text begins, to give to close_cell.
  std::size_t text_end() const { return text_.size(); }

  std::size_t size() const { return row_begin_.size(); }
  std::span<const std::string_view> keys() const { return keys_; }
  // The cell of key number `slot` (an index into keys()) in row `row`.
  std::string_view get(std::size_t row, std::size_t slot) const {
    const Cell& cell = cells_[row * keys_.size() + slot];
    return std::string_view(text_.data() + row_begin_[row] + cell.offset, cell.size);
  }
  // Rows shown in another order than they were added are read from all over the buffer:
  // a writer asks for them ahead of use, first the row's cells, then (once those arrived)
  // the texts they point at.
  void prefetch_cells(std::size_t row) const;
  void prefetch_texts(std::size_t row) const;
  // The slot of `key`, if it is one of the keys.
  std::optional<std::size_t> slot_of(std::string_view key) const;

  // Shows the rows in this order: order[i] is the row written i-th. It must list each row
  // once; rows may then be added in whatever order is cheapest to make them.
  void show_in_order(std::vector<std::size_t> order) { order_ = std::move(order); }
  // The row written `i`-th.
  std::size_t shown_row(std::size_t i) const { return order_.empty() ? i : order_[i]; }

  // Room for `rows` rows of about `text_per_row` bytes.
  void reserve(std::size_t rows, std::size_t text_per_row);

 private:
  // Offsets count from the start of the row's text, which keeps a cell at 8 bytes.
  struct Cell {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  std::vector<std::string_view> keys_;
  std::string text_;
  std::vector<std::size_t> row_begin_;  // where each row's text starts in text_
  std::vector<Cell> cells_;             // row-major, keys_.size() per row
  std::vector<std::size_t> order_;      // empty: as added
};

struct TableColumn {
  std::string title;
  std::string_view key;
  std::optional<std::string_view> color;      // written before every cell of the column
  std::optional<std::uint8_t> drop_priority;  // absent: never dropped; lowest dropped first
  bool keep = false;                          // spared by the first step-down pass
  bool blank_rule = false;                    // separator of spaces instead of "╌"
  bool no_gap = false;                        // no two-space gap after the column
  std::uint8_t shrink = 0;                    // 0 fixed; 1 and 2 flexible, 2 gives way first
  Align align = Align::Left;
  Align title_align = Align::Left;
};

// The columns that remain after fitting, in their given order, and their widths.
struct TableLayout {
  std::vector<TableColumn> columns;
  std::vector<std::size_t> widths;  // widths[i] belongs to columns[i]

  // Width of the column with `key` (0 when there is none).
  std::size_t width_of(std::string_view key) const;
};

using IoResult = std::expected<void, std::error_code>;

// COLUMNS (an unsigned decimal, optionally with "+") minus 2, else the terminal's columns
// minus 2 (also when standard output is redirected), else 118; never below 0.
std::size_t terminal_width();
// The same rule from its inputs: the COLUMNS value (none when unset) and the terminal's
// columns (none when there is no terminal).
std::size_t terminal_width_from(std::optional<std::string_view> columns_variable,
                                std::optional<std::size_t> terminal_columns);

std::optional<TableLayout> layout_columns(std::span<const TableRow> rows, std::vector<TableColumn> columns,
                                          std::size_t width);
std::optional<TableLayout> layout_columns(const TableCells& rows, std::vector<TableColumn> columns,
                                          std::size_t width);

std::string header_line(const TableLayout& layout, const Palette& palette);
std::string separator_line(const TableLayout& layout);
// `row_number` counts written rows from 0; even rows are shaded when `striped`.
std::string row_line(const TableRow& row, std::size_t row_number, const TableLayout& layout, bool striped,
                     const Palette& palette);

// The text fitted to exactly `width` columns: whole and padded when it fits, else cut at a
// grapheme boundary and ended with "..." (for widths of 4 and more).
std::string truncate_cell(std::string_view text, std::size_t width, Align align);

// Columns of a cell (platform::text::columns), its escape sequences not counted.
std::size_t visible_columns(std::string_view text);

// "-" when absent; the letter alone without a colour; else colour, letter, default colour.
std::string flag_cell(bool present, std::string_view letter, std::string_view code, const Palette& palette);
// An account's relation to the viewer as four flags: "C F F I" (connected, follower,
// following, ignoring), each "-" when absent.
std::string relation_cell(bool connected, bool follower, bool following, bool ignoring, const Palette& palette);

// The escape-sequence pattern, compiled on first use, for callers that strip or split
// coloured text with the regex engine.
inline constexpr std::string_view kAnsiPatternText = "\\x1B(?:[@-Z\\\\-_]|\\[[0-?]*[ -/]*[@-~])";
const platform::regex::Regex& ansi_pattern();

// Writes the table to `fd` (standard output by default).
IoResult print_table(std::span<const TableRow> rows, std::vector<TableColumn> columns, std::size_t width,
                     bool striped, const Palette& palette, int fd = 1);
IoResult print_table(const TableCells& rows, std::vector<TableColumn> columns, std::size_t width, bool striped,
                     const Palette& palette, int fd = 1);

// The two fields of a listing row that the `-l` output reads.
struct NamedRow {
  std::string_view owner;
  std::string_view id;
};
// Each `id` on a line. The texts of these three come from the service and are written
// through platform::text::terminal_safe (one line each).
IoResult print_names(std::span<const NamedRow> rows, int fd = 1);
// "@owner/id" on a line, or the `id` alone when the owner is empty.
IoResult print_owner_names(std::span<const NamedRow> rows, int fd = 1);
// Each text on a line, with the same buffering and early first line as the tables.
IoResult print_lines(std::span<const std::string> lines, int fd = 1);

}  // namespace kavro::cli::output
