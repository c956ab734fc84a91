#pragma once
// Rows of cells in columns sized by constraints, with one selected row.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/tui/block.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/layout.hpp"
#include "platform/tui/list.hpp"
#include "platform/tui/text.hpp"

namespace kavro::platform::tui {

struct Row {
  std::vector<Text> cells;
  std::uint16_t height = 1;
  Style style;
  std::uint16_t top_margin = 0;
  std::uint16_t bottom_margin = 0;

  Row() = default;
  Row(std::vector<Text> c) : cells(std::move(c)) {}
  Row(std::initializer_list<Text> c) : cells(c) {}
  Row(std::vector<Text> c, Style s) : cells(std::move(c)), style(s) {}

  std::size_t total_height() const { return std::size_t{height} + top_margin + bottom_margin; }
};

struct TableState {
  std::size_t offset = 0;
  std::optional<std::size_t> selected;

  void select(std::optional<std::size_t> index) {
    selected = index;
    if (!index) offset = 0;
  }
};

struct Table {
  std::vector<Row> rows;
  // Long tables can hand their rows out one at a time instead: when
  // `row_at` is set, `row_count` rows are asked for as they are drawn.
  std::size_t row_count = 0;
  std::function<Row(std::size_t)> row_at;
  std::optional<Row> header;
  std::optional<Row> footer;
  // One constraint per column; without any every column gets an equal share.
  std::vector<Constraint> widths;
  std::uint16_t column_spacing = 1;
  Flex flex = Flex::Start;
  std::optional<Block> block;
  Style style;
  Style highlight_style;  // the selected row
  std::string highlight_symbol;
  HighlightSpacing highlight_spacing = HighlightSpacing::WhenSelected;

  std::size_t size() const { return row_at ? row_count : rows.size(); }
};

void render(const Table& table, Rect area, Buffer& buf, TableState& state);
void render(const Table& table, Rect area, Buffer& buf);

// The x offset and width of each column inside a table `width` cells wide
// (the highlight column, when kept, comes first).
std::vector<std::pair<std::uint16_t, std::uint16_t>> column_layout(const Table& table, std::uint16_t total_width,
                                                                   bool selection_column);

}  // namespace kavro::platform::tui
