/*
 * Draws a table into a cell buffer from the outside in: style and block first, then the header off
 * the top, the footer off the bottom, and the rows in what is left. column_layout sets the offsets
 * and widths once per draw, and header, footer and rows all pass them to render_cells, which keeps
 * their columns aligned. TableState is both read and written: a selection past the end is pulled
 * back, and the scroll offset is stored for the next draw.
 */
#include "platform/tui/table.hpp"

namespace kavro::platform::tui {
namespace {

// Explicit widths decide the count alone; otherwise the longest row does. Of the rows handed out
// by row_at only row 0 is looked at, so cells a later row has beyond the count are not drawn.
std::size_t column_count(const Table& t) {
  if (!t.widths.empty()) return t.widths.size();
  std::size_t n = 0;
  if (t.header) n = std::max(n, t.header->cells.size());
  if (t.footer) n = std::max(n, t.footer->cells.size());
  for (const auto& r : t.rows) n = std::max(n, r.cells.size());
  if (t.row_at && t.row_count > 0) n = std::max(n, t.row_at(0).cells.size());
  return n;
}

// Column offsets count from the table's left edge, hence the added row_area.x. The intersection
// cuts a cell that would reach past its row.
void render_cells(const Row& row, const std::vector<std::pair<std::uint16_t, std::uint16_t>>& columns, Rect row_area,
                  Buffer& buf) {
  for (std::size_t c = 0; c < row.cells.size() && c < columns.size(); ++c) {
    Rect cell_area{static_cast<std::uint16_t>(row_area.x + columns[c].first), row_area.y, columns[c].second,
                   row_area.height};
    render_text(row.cells[c], cell_area.intersection(row_area), buf);
  }
}

}  // namespace

std::vector<std::pair<std::uint16_t, std::uint16_t>> column_layout(const Table& table, std::uint16_t total_width,
                                                                   bool selection_column) {
  std::size_t n = column_count(table);
  std::vector<Constraint> constraints = table.widths;
  if (constraints.empty()) constraints.assign(n, Constraint::fill(1));
  // The cap at total_width keeps the subtraction below from wrapping. A symbol 2 cells wide in a
  // table of 20 leaves 18 for the columns, starting at x 2.
  std::uint16_t symbol_width =
      selection_column
          ? static_cast<std::uint16_t>(std::min<std::size_t>(width(Span(table.highlight_symbol)), total_width))
                       : std::uint16_t{0};
  Layout layout = Layout::horizontal(std::move(constraints));
  layout.spacing = table.column_spacing;
  layout.flex = table.flex;
  auto rects = split(layout, Rect{symbol_width, 0, static_cast<std::uint16_t>(total_width - symbol_width), 1});
  std::vector<std::pair<std::uint16_t, std::uint16_t>> out;
  out.reserve(rects.size());
  for (const auto& r : rects) out.emplace_back(r.x, r.width);
  return out;
}

void render(const Table& table, Rect area, Buffer& buf, TableState& state) {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, table.style);
  Rect table_area = area;
  if (table.block) {
    render(*table.block, area, buf);
    table_area = inner(*table.block, area);
  }
  if (table_area.is_empty()) return;
  std::size_t count = table.size();
  // With 5 rows, a selection of 9 becomes 4. An empty table leaves the selection as it is.
  if (state.selected && count > 0 && *state.selected >= count) state.selected = count - 1;
  bool spacing = table.highlight_spacing == HighlightSpacing::Always ||
                 (table.highlight_spacing == HighlightSpacing::WhenSelected && state.selected.has_value());
  auto columns = column_layout(table, table_area.width, spacing);

  Rect rows_area = table_area;
  if (table.header) {
    const Row& h = *table.header;
    std::uint16_t top = static_cast<std::uint16_t>(std::min<std::size_t>(h.top_margin, rows_area.height));
    Rect header_area{rows_area.x, static_cast<std::uint16_t>(rows_area.y + top), rows_area.width,
                     static_cast<std::uint16_t>(std::min<std::size_t>(h.height, rows_area.height - top))};
    buf.set_style(header_area, h.style);
    render_cells(h, columns, header_area, buf);
    std::uint16_t used =
        static_cast<std::uint16_t>(std::min<std::size_t>(h.total_height(), rows_area.height));
    rows_area.y = static_cast<std::uint16_t>(rows_area.y + used);
    rows_area.height = static_cast<std::uint16_t>(rows_area.height - used);
  }
  if (table.footer && rows_area.height > 0) {
    const Row& f = *table.footer;
    // The footer's share comes off the bottom. In 10 lines from y 0 without a header, a footer of
    // height 1 and top margin 1 uses 2: rows keep 8 and the footer is drawn at y 9.
    std::uint16_t used = static_cast<std::uint16_t>(std::min<std::size_t>(f.total_height(), rows_area.height));
    rows_area.height = static_cast<std::uint16_t>(rows_area.height - used);
    std::uint16_t y = static_cast<std::uint16_t>(rows_area.bottom() + std::min<std::size_t>(f.top_margin, used));
    Rect footer_area{rows_area.x, y, rows_area.width,
                     static_cast<std::uint16_t>(std::min<std::size_t>(f.height, table_area.bottom() - y))};
    buf.set_style(footer_area, f.style);
    render_cells(f, columns, footer_area, buf);
  }
  // Only an empty table resets the offset; when there is merely no room, the scroll position is
  // kept.
  if (count == 0 || rows_area.is_empty()) {
    if (count == 0) state.offset = 0;
    return;
  }

  VisibleRange range = visible_range(count, state.selected, state.offset, rows_area.height, 0, [&](std::size_t i) {
    return table.row_at ? table.row_at(i).total_height() : table.rows[i].total_height();
  });
  state.offset = range.first;
  std::string blank(width(Span(table.highlight_symbol)), ' ');
  // Wider than the 16-bit coordinates, so adding margins and heights cannot wrap before the
  // comparison with the bottom.
  std::uint32_t y = rows_area.y;
  for (std::size_t i = range.first; i < range.last && y < rows_area.bottom(); ++i) {
    // Holds a row from row_at for this pass, so the reference below stays valid; stored rows are
    // referenced without a copy.
    Row owned;
    if (table.row_at) owned = table.row_at(i);
    const Row& row = table.row_at ? owned : table.rows[i];
    y += row.top_margin;
    if (y >= rows_area.bottom()) break;
    std::uint16_t h = static_cast<std::uint16_t>(std::min<std::size_t>(row.height, rows_area.bottom() - y));
    Rect row_area{rows_area.x, static_cast<std::uint16_t>(y), rows_area.width, h};
    buf.set_style(row_area, row.style);
    bool is_selected = state.selected == i;
    if (spacing && !columns.empty()) {
      buf.set_stringn(row_area.x, row_area.y, is_selected ? table.highlight_symbol : blank, row_area.width,
                      row.style);
    }
    render_cells(row, columns, row_area, buf);
    // Comes after the symbol and the cells, so the highlight lands on top of their styles.
    if (is_selected) buf.set_style(row_area, table.highlight_style);
    y += std::size_t{row.height} + row.bottom_margin;
  }
}

void render(const Table& table, Rect area, Buffer& buf) {
  TableState state;
  render(table, area, buf, state);
}

}  // namespace kavro::platform::tui
