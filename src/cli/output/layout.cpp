/*
 * Decides which table columns are shown and how wide each one is. Natural widths are measured from
 * titles and cells, then fit_columns narrows them in three stages: drop_columns removes columns
 * while even minimal widths are too wide, shrink_proportionally scales the flexible ones, and
 * step_down takes off what is still too much. The column and width vectors run in parallel
 * throughout, so an entry removed from one must leave the other too. The order matters, as each
 * stage starts from the widths the one before it left.
 */
#include <algorithm>
#include <limits>
#include <numeric>

#include "cli/output.hpp"
#include "platform/text/width.hpp"

namespace kavro::cli::output {
namespace {

// The width a flexible column is assumed to need when columns are dropped, and the least that
// proportional shrinking gives it. step_down may still go below it.
constexpr std::size_t kFlexibleFloor = 5;

// A `shrink` above 2 counts as fixed here and matches no step of kSteps either, so such a column
// is never narrowed.
bool flexible(const TableColumn& column) { return column.shrink == 1 || column.shrink == 2; }

// The last column has no gap after it, so the sum must be taken again whenever a column is
// removed.
std::size_t gap_total(const std::vector<TableColumn>& columns) {
  std::size_t gaps = 0;
  for (std::size_t i = 0; i + 1 < columns.size(); ++i) gaps += columns[i].no_gap ? 0 : 2;
  return gaps;
}

// Clamps at the largest value instead of wrapping, so a huge width cannot turn into a small
// product.
std::size_t saturating_product(std::size_t a, std::size_t b) {
  std::size_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::size_t>::max();
  return product;
}

std::vector<std::size_t> natural_widths(std::span<const TableRow> rows, const std::vector<TableColumn>& columns) {
  std::vector<std::size_t> widths(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) widths[i] = platform::text::columns(columns[i].title);
  for (const auto& row : rows) {
    for (const auto& [key, text] : row.cells) {
      // A cell cannot be wider than its byte count, so most cells need no measuring.
      bool could_widen = false;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].key == key && text.size() > widths[i]) could_widen = true;
      }
      if (!could_widen) continue;
      std::size_t width = visible_columns(text);
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].key == key) widths[i] = std::max(widths[i], width);
      }
    }
  }
  return widths;
}

std::vector<std::size_t> natural_widths(const TableCells& rows, const std::vector<TableColumn>& columns) {
  std::vector<std::size_t> widths(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) widths[i] = platform::text::columns(columns[i].title);
  // The column of each key; a key may serve more than one column.
  std::vector<std::vector<std::size_t>> columns_of(rows.keys().size());
  // A column whose key is not among the table's keys gets no slot and keeps the width of its
  // title.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (auto slot = rows.slot_of(columns[i].key)) columns_of[*slot].push_back(i);
  }
  for (std::size_t slot = 0; slot < columns_of.size(); ++slot) {
    // Keys that no column shows cost no pass over the rows.
    if (columns_of[slot].empty()) continue;
    // The widest of the columns of this key so far: every one of them takes the same cells.
    std::size_t widest = 0;
    for (std::size_t i : columns_of[slot]) widest = std::max(widest, widths[i]);
    std::size_t cell_widest = 0;
    for (std::size_t row = 0; row < rows.size(); ++row) {
      const std::string_view text = rows.get(row, slot);
      // A cell cannot be wider than its byte count, so most cells need no measuring.
      if (text.size() <= std::max(widest, cell_widest)) continue;
      cell_widest = std::max(cell_widest, visible_columns(text));
    }
    for (std::size_t i : columns_of[slot]) widths[i] = std::max(widths[i], cell_widest);
  }
  return widths;
}

// Drops droppable columns, lowest priority first (leftmost among equals), while even the
// minimal widths do not fit.
void drop_columns(std::vector<TableColumn>& columns, std::vector<std::size_t>& natural, std::size_t width) {
  while (!columns.empty()) {
    // The least the present columns need: a flexible column of natural width 30 counts as 5, one
    // of width 3 as 3, and a fixed one counts in full.
    std::size_t minimal = gap_total(columns);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      minimal += flexible(columns[i]) ? std::min(natural[i], kFlexibleFloor) : natural[i];
    }
    if (minimal <= width) return;
    std::optional<std::size_t> victim;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (!columns[i].drop_priority) continue;
      // The strict comparison keeps the earlier column when priorities are equal.
      if (!victim || *columns[i].drop_priority < *columns[*victim].drop_priority) victim = i;
    }
    // Nothing droppable is left, so the table stays too wide here and narrowing it falls to the
    // later stages.
    if (!victim) return;
    columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(*victim));
    natural.erase(natural.begin() + static_cast<std::ptrdiff_t>(*victim));
  }
}

// Shares the space left by gaps and fixed columns among the flexible ones in proportion to their
// widths. `keep` plays no part here; only step_down looks at it.
void shrink_proportionally(const std::vector<TableColumn>& columns, std::vector<std::size_t>& widths,
                           std::size_t width) {
  std::size_t gaps = gap_total(columns);
  std::size_t natural_sum = std::accumulate(widths.begin(), widths.end(), gaps);
  if (natural_sum <= width) return;
  std::size_t fixed = gaps;
  std::size_t flexible_sum = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) (flexible(columns[i]) ? flexible_sum : fixed) += widths[i];
  std::size_t available = width > fixed ? width - fixed : 0;
  if (flexible_sum <= available) return;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!flexible(columns[i])) continue;
    // With 30 available, widths 40 and 20 become 20 and 10. With 20 available, 90 and 10 become 18
    // and 5 (raised from 2), which is 3 too many; step_down takes those off. The divisor is not
    // zero, as flexible_sum is greater than `available` here.
    widths[i] = std::max(saturating_product(available, widths[i]) / flexible_sum, kFlexibleFloor);
  }
}

// Takes one column at a time down by one, the widest first and the rightmost among equally
// wide, while the table is too wide. Done a level at a time, which gives the same widths.
void step_down(const std::vector<TableColumn>& columns, std::vector<std::size_t>& widths, std::size_t width,
               std::size_t& total, std::uint8_t shrink_class, std::size_t floor, bool spare_keep) {
  // `total` must equal the widths plus gaps on entry. It is kept up to date by reference, so the
  // next call can go on from it.
  auto qualifies = [&](std::size_t i) {
    return columns[i].shrink == shrink_class && widths[i] > floor && !(spare_keep && columns[i].keep);
  };
  std::vector<std::size_t> widest;
  while (total > width) {
    std::size_t top = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (qualifies(i)) top = std::max(top, widths[i]);
    }
    if (top == 0) return;
    widest.clear();
    // Starting at the floor means a level with nothing narrower below it stops there. Qualifying
    // widths are above the floor, so each round takes off at least one column and the loop ends.
    std::size_t next_level = floor;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (!qualifies(i)) continue;
      if (widths[i] == top) widest.push_back(i);
      else next_level = std::max(next_level, widths[i]);
    }
    std::size_t count = widest.size();
    std::size_t excess = total - width;
    std::size_t level_cost = saturating_product(count, top - next_level);
    // Widths 10, 10, 8 with 5 too many: levelling the tens to 8 costs 4, and the next round takes
    // the last one from the rightmost, giving 8, 8, 7.
    if (excess >= level_cost) {
      for (std::size_t i : widest) widths[i] = next_level;
      total -= level_cost;
      continue;
    }
    std::size_t whole = excess / count;
    std::size_t rest = excess % count;
    // With 3 too many, 10, 10, 8 becomes 9, 8, 8: each ten loses 1 and the rightmost takes the
    // remainder. None falls below next_level, since the excess is less than the cost of the whole
    // level.
    for (std::size_t k = 0; k < count; ++k) widths[widest[k]] = top - whole - (k >= count - rest ? 1 : 0);
    total = width;
  }
}

}  // namespace

// When several columns share the key, the first one's width is returned.
std::size_t TableLayout::width_of(std::string_view key) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].key == key) return widths[i];
  }
  return 0;
}

namespace {

std::optional<TableLayout> fit_columns(std::vector<TableColumn> columns, std::vector<std::size_t> widths,
                                       std::size_t width) {
  drop_columns(columns, widths, width);
  // Happens when every column was droppable and even the last one did not fit.
  if (columns.empty()) return std::nullopt;

  shrink_proportionally(columns, widths, width);

  struct Step {
    std::uint8_t shrink_class;
    std::size_t floor;
  };
  // Class 2 gives way before class 1 at each floor, and fixed columns are touched only once the
  // flexible ones are down to 3.
  static constexpr Step kSteps[] = {{2, 5}, {1, 5}, {2, 3}, {1, 3}, {0, 3}, {2, 1}, {1, 1}, {0, 1}};
  std::size_t total = std::accumulate(widths.begin(), widths.end(), gap_total(columns));
  // The whole ladder runs down to width 1 without the `keep` columns before they take part. No
  // column goes below 1, so a layout with many undroppable columns can still be wider than
  // `width`.
  for (bool spare_keep : {true, false}) {
    for (const Step& step : kSteps) step_down(columns, widths, width, total, step.shrink_class, step.floor, spare_keep);
  }
  return TableLayout{std::move(columns), std::move(widths)};
}

}  // namespace

std::optional<TableLayout> layout_columns(std::span<const TableRow> rows, std::vector<TableColumn> columns,
                                          std::size_t width) {
  if (columns.empty()) return std::nullopt;
  std::vector<std::size_t> widths = natural_widths(rows, columns);
  return fit_columns(std::move(columns), std::move(widths), width);
}

std::optional<TableLayout> layout_columns(const TableCells& rows, std::vector<TableColumn> columns,
                                          std::size_t width) {
  if (columns.empty()) return std::nullopt;
  std::vector<std::size_t> widths = natural_widths(rows, columns);
  return fit_columns(std::move(columns), std::move(widths), width);
}

}  // namespace kavro::cli::output
