#pragma once
// The columns of a list's table at the width the window has. Every list narrows the same
// way; each view gives only its columns' natural widths and its rules: the columns it
// drops first and in which order, those it narrows first, and the columns that tell its
// rows apart (ID, NAME). Those keep their width while any other column can still give,
// so a narrow window still tells the rows apart.
#include <cstddef>
#include <span>
#include <vector>

namespace kavro::view_contract {

struct TableColumn {
  int id = 0;              // the view's own column, as a number
  std::size_t width = 0;   // in display cells
  bool joined = false;     // drawn right after the column before it, without the gap
  friend bool operator==(const TableColumn&, const TableColumn&) = default;
};

struct ColumnFloor {
  int id = 0;
  std::size_t floor = 0;
};

// The steps, each taken while the columns need more than the width:
// 1. `drop`, in its order, each column removed whole; for this step each column of
//    `counted_at_most` counts as no wider than its floor.
//    Then `shed`, in its order, each column removed whole while the table would not fit
//    with every column at its readable width: its floor in `identifying` or
//    `narrow_first`, else `readable` (a column narrower than that keeps its width), and
//    all of it for a column of `whole`. A column squeezed under it shows stubs ("59.…",
//    "ME…", "*/15 …") that tell nothing.
// 2. `narrow_first`, one after the other, each down to its floor.
// 3. The widest column that neither identifies the rows nor is in `narrow_last` narrows
//    by one (the rightmost among equals), down to 3 cells (with `shed` given, down to its
//    readable width); then the same with `narrow_last` allowed.
// 4. `identifying`, in its order, each down to its floor.
// 5. Step 3 again down to 1 cell, then the widest of any column down to 1.
// 6. The cells left over go to the first column of `grow` that is shown.
// The table may still be wider than the width after step 5; what passes the edge is cut.
struct TableNarrowing {
  std::size_t gutter = 4;  // cells before the first column: the row's glyphs
  std::size_t gap = 2;     // cells between two columns
  std::vector<int> drop;
  std::vector<ColumnFloor> counted_at_most;
  std::vector<ColumnFloor> narrow_first;
  std::vector<ColumnFloor> identifying;
  std::vector<int> narrow_last;
  std::vector<int> grow;
  std::vector<int> shed;
  std::size_t readable = 8;
  // With `shed`: columns whose every cell reads only whole (a five-field schedule, an
  // age, flags), kept at their natural width or shed, never cut.
  std::vector<int> whole;
};

// The gutter, the columns and the gaps between them.
std::size_t table_need(std::span<const TableColumn> columns, const TableNarrowing& rules);
// The columns shown at `width`, in the order given, with their widths.
std::vector<TableColumn> fit_table(std::vector<TableColumn> columns, std::size_t width, const TableNarrowing& rules);
// The width of a column among those shown; 0 when it is not shown.
std::size_t shown_width(std::span<const TableColumn> columns, int id);

}  // namespace kavro::view_contract
