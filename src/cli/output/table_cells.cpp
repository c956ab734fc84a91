#include <algorithm>
#include <cstdint>
#include <limits>

#include "cli/output.hpp"

namespace kavro::cli::output {

TableCells::TableCells(std::vector<std::string_view> keys) : keys_(std::move(keys)) {}

void TableCells::add_row() {
  row_begin_.push_back(text_.size());
  cells_.resize(cells_.size() + keys_.size());
}

void TableCells::add_row(const TableRow& row) {
  add_row();
  // Backwards, so that of two cells with one key the first wins, as in TableRow::get.
  for (auto it = row.cells.rbegin(); it != row.cells.rend(); ++it) set(it->first, it->second);
}

std::optional<std::size_t> TableCells::slot_of(std::string_view key) const {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) return i;
  }
  return std::nullopt;
}

void TableCells::set(std::string_view key, std::string_view text) {
  if (row_begin_.empty()) return;
  const auto slot = slot_of(key);
  if (!slot) return;
  const std::size_t begin = text_end();
  text_.append(text);
  close_cell(*slot, begin);
}

void TableCells::close_cell(std::size_t row, std::size_t slot, std::size_t text_begin) {
  if (text_begin > text_.size()) return;
  if (row >= row_begin_.size() || slot >= keys_.size()) {
    text_.resize(text_begin);  // a cell of no key the table has
    return;
  }
  if (text_begin < row_begin_[row]) return;
  const std::size_t offset = text_begin - row_begin_[row];
  const std::size_t size = text_.size() - text_begin;
  // A row's text stays far below 4 GiB in any real table; a cell past that is left empty
  // rather than pointing at the wrong bytes.
  constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max();
  Cell& cell = cells_[row * keys_.size() + slot];
  if (offset > kLimit || size > kLimit - offset) {
    text_.resize(text_begin);
    cell = Cell{};
    return;
  }
  cell = Cell{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size)};
}

void TableCells::prefetch_cells(std::size_t row) const {
  if (row >= row_begin_.size()) return;
  const auto* first = reinterpret_cast<const char*>(cells_.data() + row * keys_.size());
  const auto* last = reinterpret_cast<const char*>(cells_.data() + (row + 1) * keys_.size()) - 1;
  __builtin_prefetch(first);
  __builtin_prefetch(last);
}

void TableCells::prefetch_texts(std::size_t row) const {
  if (row >= row_begin_.size()) return;
  // Each distinct 64-byte line once: the cells of a row mostly share a few.
  constexpr std::uintptr_t kLine = 64;
  std::uintptr_t last_line = 0;
  const char* base = text_.data() + row_begin_[row];
  for (std::size_t slot = 0; slot < keys_.size(); ++slot) {
    const Cell& cell = cells_[row * keys_.size() + slot];
    if (cell.size == 0) continue;
    const char* at = base + cell.offset;
    const auto line = reinterpret_cast<std::uintptr_t>(at) / kLine;
    if (line != last_line) __builtin_prefetch(at);
    last_line = line;
    const auto end_line = (reinterpret_cast<std::uintptr_t>(at) + cell.size - 1) / kLine;
    if (end_line != line) {
      __builtin_prefetch(at + cell.size - 1);
      last_line = end_line;
    }
  }
}

void TableCells::reserve(std::size_t rows, std::size_t text_per_row) {
  row_begin_.reserve(rows);
  cells_.reserve(rows * keys_.size());
  text_.reserve(rows * text_per_row);
}

}  // namespace kavro::cli::output
