#include "view_contract/table_columns.hpp"

#include <algorithm>

namespace kavro::view_contract {

namespace {

bool listed(std::span<const int> ids, int id) { return std::ranges::find(ids, id) != ids.end(); }

bool identifies(const TableNarrowing& rules, int id) {
  return std::ranges::any_of(rules.identifying, [id](const ColumnFloor& f) { return f.id == id; });
}

TableColumn* find(std::vector<TableColumn>& columns, int id) {
  auto at = std::ranges::find_if(columns, [id](const TableColumn& c) { return c.id == id; });
  return at == columns.end() ? nullptr : &*at;
}

// While the table is too wide: the widest column `may` allows above its floor narrows by
// one, the rightmost of equals; false once none qualifies.
template <class Floor, class May>
void narrow_widest(std::vector<TableColumn>& columns, std::size_t width, const TableNarrowing& rules,
                   Floor&& floor, May&& may) {
  while (table_need(columns, rules) > width) {
    TableColumn* best = nullptr;
    for (TableColumn& c : columns) {
      if (c.width <= floor(c.id) || !may(c.id)) continue;
      if (!best || c.width >= best->width) best = &c;
    }
    if (!best) return;
    --best->width;
  }
}

// The width under which a column no longer reads: its own floor where the rules give
// one (the `narrow_first` one before the `identifying` one, which is a last resort: an
// ID keeps its longest value while whole columns can go), else `readable`; never more
// than its natural width, and all of it for a column that reads only whole.
std::size_t readable_width(const TableNarrowing& rules, const TableColumn& column) {
  if (listed(rules.whole, column.id)) return column.width;
  for (const ColumnFloor& f : rules.narrow_first) {
    if (f.id == column.id) return std::min(column.width, f.floor);
  }
  for (const ColumnFloor& f : rules.identifying) {
    if (f.id == column.id) return std::min(column.width, f.floor);
  }
  return std::min(column.width, rules.readable);
}

}  // namespace

std::size_t table_need(std::span<const TableColumn> columns, const TableNarrowing& rules) {
  std::size_t need = rules.gutter;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    need += columns[i].width;
    if (i > 0 && !columns[i].joined) need += rules.gap;
  }
  return need;
}

std::size_t shown_width(std::span<const TableColumn> columns, int id) {
  auto at = std::ranges::find_if(columns, [id](const TableColumn& c) { return c.id == id; });
  return at == columns.end() ? 0 : at->width;
}

std::vector<TableColumn> fit_table(std::vector<TableColumn> columns, std::size_t width, const TableNarrowing& rules) {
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
  // Each column's readable width, from its natural one.
  std::vector<ColumnFloor> readable;
  for (const TableColumn& c : columns) readable.push_back({c.id, readable_width(rules, c)});
  const auto readable_of = [&](int id) {
    auto at = std::ranges::find_if(readable, [id](const ColumnFloor& f) { return f.id == id; });
    return at == readable.end() ? std::size_t{0} : at->floor;
  };
  const auto readable_need = [&] {
    std::vector<TableColumn> narrowed = columns;
    for (TableColumn& c : narrowed) c.width = readable_of(c.id);
    return table_need(narrowed, rules);
  };
  for (const int id : rules.shed) {
    if (readable_need() <= width) break;
    std::erase_if(columns, [id](const TableColumn& c) { return c.id == id; });
  }
  const auto narrow_to = [&](const ColumnFloor& f) {
    TableColumn* c = find(columns, f.id);
    while (c && c->width > f.floor && table_need(columns, rules) > width) --c->width;
  };
  for (const ColumnFloor& f : rules.narrow_first) narrow_to(f);
  const auto other = [&](int id) { return !identifies(rules, id) && !listed(rules.narrow_last, id); };
  const auto other_or_last = [&](int id) { return !identifies(rules, id); };
  const auto three = [&](int id) { return rules.shed.empty() ? std::size_t{3} : std::max<std::size_t>(3, readable_of(id)); };
  const auto one = [](int) { return std::size_t{1}; };
  narrow_widest(columns, width, rules, three, other);
  narrow_widest(columns, width, rules, three, other_or_last);
  for (const ColumnFloor& f : rules.identifying) narrow_to(f);
  narrow_widest(columns, width, rules, one, other);
  narrow_widest(columns, width, rules, one, other_or_last);
  narrow_widest(columns, width, rules, one, [](int) { return true; });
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

}  // namespace kavro::view_contract
