/*
 * Fits a table's columns into a given width by dropping, narrowing and finally growing them as the
 * TableNarrowing rules say. fit_table() runs the stages in a fixed order, and table_need() is
 * measured again after each one-cell step, so narrowing stops as soon as the table fits.
 */
#include "apps/view_contract/table_columns.hpp"

#include <algorithm>

namespace kavro::apps::view_contract {

namespace {

bool listed(std::span<const int> ids, int id) { return std::ranges::find(ids, id) != ids.end(); }

bool identifies(const TableNarrowing& rules, int id) {
  return std::ranges::any_of(rules.identifying, [id](const ColumnFloor& f) { return f.id == id; });
}

TableColumn* find(std::vector<TableColumn>& columns, int id) {
  auto at = std::ranges::find_if(columns, [id](const TableColumn& c) { return c.id == id; });
  return at == columns.end() ? nullptr : &*at;
}

// While the table is too wide: the widest column `may` allows above `floor` narrows by
// one, the rightmost of equals; false once none qualifies.
template <class May>
void narrow_widest(std::vector<TableColumn>& columns, std::size_t width, const TableNarrowing& rules,
                   std::size_t floor, May&& may) {
  // Taking one cell at a time evens the columns out: widths 10 and 8 that must lose 4 go through 9
  // and 8, 8 and 8, 8 and 7, to 7 and 7.
  while (table_need(columns, rules) > width) {
    TableColumn* best = nullptr;
    for (TableColumn& c : columns) {
      if (c.width <= floor || !may(c.id)) continue;
      if (!best || c.width >= best->width) best = &c;
    }
    if (!best) return;
    --best->width;
  }
}

}  // namespace

// The gap is counted before each column but the first and the joined ones. A gutter of 2, a gap of
// 1 and widths 10, 5 (joined) and 8 need 2 + 10 + 5 + 1 + 8 = 26.
std::size_t table_need(std::span<const TableColumn> columns, const TableNarrowing& rules) {
  std::size_t need = rules.gutter;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    need += columns[i].width;
    if (i > 0 && !columns[i].joined) need += rules.gap;
  }
  return need;
}

// Zero stands for a column that isn't there, for instance one that fit_table() dropped.
std::size_t shown_width(std::span<const TableColumn> columns, int id) {
  auto at = std::ranges::find_if(columns, [id](const TableColumn& c) { return c.id == id; });
  return at == columns.end() ? 0 : at->width;
}

std::vector<TableColumn> fit_table(std::vector<TableColumn> columns, std::size_t width, const TableNarrowing& rules) {
  // Dropping is judged on a copy with some widths capped, so a column that is long but can shrink
  // doesn't push others out. The real widths stay untouched here.
  const auto counted_need = [&] {
    std::vector<TableColumn> counted = columns;
    for (const ColumnFloor& cap : rules.counted_at_most) {
      if (TableColumn* c = find(counted, cap.id)) c->width = std::min(c->width, cap.floor);
    }
    return table_need(counted, rules);
  };
  for (const int id : rules.drop) {
    if (counted_need() <= width) break;
    std::erase_if(columns, [id](const TableColumn& c) { return c.id == id; });
  }
  const auto narrow_to = [&](const ColumnFloor& f) {
    TableColumn* c = find(columns, f.id);
    while (c && c->width > f.floor && table_need(columns, rules) > width) --c->width;
  };
  for (const ColumnFloor& f : rules.narrow_first) narrow_to(f);
  const auto other = [&](int id) { return !identifies(rules, id) && !listed(rules.narrow_last, id); };
  const auto other_or_last = [&](int id) { return !identifies(rules, id); };
  // Ordinary columns give way down to 3 before those in `narrow_last`, and the identifying ones
  // follow, each to its own floor. Only if that isn't enough do the passes go down to 1, the
  // identifying columns last; a table still too wide then is returned as it is.
  narrow_widest(columns, width, rules, 3, other);
  narrow_widest(columns, width, rules, 3, other_or_last);
  for (const ColumnFloor& f : rules.identifying) narrow_to(f);
  narrow_widest(columns, width, rules, 1, other);
  narrow_widest(columns, width, rules, 1, other_or_last);
  narrow_widest(columns, width, rules, 1, [](int) { return true; });
  // All spare width goes to the first column of `grow` that is still present.
  if (const std::size_t need = table_need(columns, rules); need < width) {
    for (const int id : rules.grow) {
      if (TableColumn* c = find(columns, id)) {
        c->width += width - need;
        break;
      }
    }
  }
  return columns;
}

}  // namespace kavro::apps::view_contract
