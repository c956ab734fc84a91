#include <algorithm>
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
  const std::size_t row = row_begin_.size() - 1;
  const std::size_t offset = text_.size() - row_begin_[row];
  // A row's text stays far below 4 GiB in any real table; a cell past that is left empty
  // rather than pointing at the wrong bytes.
  constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max();
  Cell& cell = cells_[row * keys_.size() + *slot];
  if (offset > kLimit || text.size() > kLimit - offset) {
    cell = Cell{};
    return;
  }
  text_.append(text);
  cell = Cell{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(text.size())};
}

void TableCells::reserve(std::size_t rows, std::size_t text_per_row) {
  row_begin_.reserve(rows);
  cells_.reserve(rows * keys_.size());
  text_.reserve(rows * text_per_row);
}

}  // namespace kavro::cli::output
