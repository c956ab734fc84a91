#include "platform/tui/vterm_grid.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace kavro::platform::tui {

ScreenGrid::ScreenGrid(int rows, int cols, std::size_t scrollback_limit)
    : rows_(std::max(rows, 1)), cols_(std::max(cols, 1)), limit_(scrollback_limit) {
  fit(main_, rows_, cols_);
  fit(alt_, rows_, cols_);
}

GridCell ScreenGrid::blank() const {
  GridCell cell;
  cell.pen = pen_;
  cell.pen.attrs &= static_cast<std::uint8_t>(~grid_attr::kProtected);
  return cell;
}

// Rows and columns cut off the bottom and the right, new ones blank in the current pen.
void ScreenGrid::fit(Screen& s, int rows, int cols) {
  const GridPen fill = blank().pen;
  std::vector<GridRow> store;
  store.reserve(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    if (r < static_cast<int>(s.order.size())) {
      store.push_back(std::move(s.at(r)));
      store.back().reshape(static_cast<std::size_t>(cols), fill);
    } else {
      store.emplace_back(static_cast<std::size_t>(cols), fill);
    }
  }
  s.store = std::move(store);
  s.order.resize(static_cast<std::size_t>(rows));
  for (std::size_t r = 0; r < s.order.size(); ++r) s.order[r] = static_cast<std::uint32_t>(r);
}

void ScreenGrid::erase(GridRect rect, bool selective) {
  const GridCell fill = blank();
  Screen& rows = screen();
  const int end_row = std::min(rect.end_row, rows_);
  const int start_col = std::max(rect.start_col, 0);
  const int end_col = std::min(rect.end_col, cols_);
  if (start_col >= end_col) return;
  for (int r = std::max(rect.start_row, 0); r < end_row; ++r) {
    GridRow& row = rows.at(r);
    if (!selective && end_col == cols_) {
      // To the end of the row: nothing is written out (see GridRow).
      row.clear_from(static_cast<std::size_t>(start_col), fill.pen);
      continue;
    }
    GridCell* cells = row.cells();
    for (int c = start_col; c < end_col; ++c) {
      if (selective && (cells[c].pen.attrs & grid_attr::kProtected)) continue;
      cells[c] = fill;
    }
  }
}

void ScreenGrid::halve_row(int row) { erase(GridRect{row, row + 1, cols_ / 2, cols_}, false); }

// The row leaves the screen for the scroll-back as it is; the screen keeps the storage of
// the oldest line when the scroll-back is full, so a flood allocates nothing per line.
void ScreenGrid::push_row(int r) {
  if (limit_ == 0) return;
  GridRow spare;
  if (scrollback_.size() >= limit_) {
    spare = std::move(scrollback_.front());
    scrollback_.pop_front();
  }
  GridRow& line = screen().at(r);
  // The scroll-back keeps a line as it was shown, screen-wide reverse video included.
  if (global_reverse_) {
    GridCell* cells = line.cells();
    for (std::size_t c = 0; c < line.size(); ++c) cells[c].pen.attrs ^= grid_attr::kInverse;
  }
  scrollback_.push_back(std::move(line));
  spare.reshape(static_cast<std::size_t>(cols_), pen_);
  line = std::move(spare);  // its cells are erased by the scroll that pushed it
}

void ScreenGrid::move_rect(GridRect dest, GridRect src) {
  Screen& rows = screen();
  const int downward = src.start_row - dest.start_row;
  if (dest.start_row == 0 && dest.start_col == 0 && dest.end_col == cols_ && !alternate_) {
    for (int r = 0; r < src.start_row; ++r) push_row(r);
  }
  if (dest.start_col == 0 && dest.end_col == cols_ && src.start_col == 0 && src.end_col == cols_) {
    // Whole rows: the handles turn round within the rows touched; the rows that come out
    // the other side are the ones the caller erases next.
    const auto first = rows.order.begin() + std::min(dest.start_row, src.start_row);
    const auto last = rows.order.begin() + std::max(dest.end_row, src.end_row);
    if (downward > 0) {
      std::rotate(first, first + downward, last);
    } else if (downward < 0) {
      std::rotate(first, last + downward, last);
    }
    return;
  }
  const std::size_t count = static_cast<std::size_t>(src.end_col - src.start_col);
  auto copy_row = [&](int r) {
    GridCell* to = rows.at(r).cells() + dest.start_col;
    const GridCell* from = rows.at(r + downward).cells() + src.start_col;
    std::copy_n(from, count, to);
  };
  if (downward < 0) {
    for (int r = dest.end_row - 1; r >= dest.start_row; --r) copy_row(r);
  } else if (downward > 0) {
    for (int r = dest.start_row; r < dest.end_row; ++r) copy_row(r);
  } else {
    // Within one row the halves may overlap.
    for (int r = dest.start_row; r < dest.end_row; ++r) {
      GridCell* line = rows.at(r).cells();
      if (dest.start_col < src.start_col) {
        std::copy(line + src.start_col, line + src.end_col, line + dest.start_col);
      } else {
        std::copy_backward(line + src.start_col, line + src.end_col, line + dest.start_col + count);
      }
    }
  }
}

void ScreenGrid::scroll_rect(GridRect rect, int downward, int rightward) {
  // Margins left past a narrower screen can arrive inverted: nothing to move.
  rect.end_row = std::min(rect.end_row, rows_);
  rect.end_col = std::min(rect.end_col, cols_);
  if (rect.start_row < 0 || rect.start_col < 0 || rect.end_row <= rect.start_row || rect.end_col <= rect.start_col) {
    return;
  }
  if (std::abs(downward) >= rect.end_row - rect.start_row || std::abs(rightward) >= rect.end_col - rect.start_col) {
    erase(rect, false);
    return;
  }
  GridRect dest = rect;
  GridRect src = rect;
  if (rightward >= 0) {
    dest.end_col = rect.end_col - rightward;
    src.start_col = rect.start_col + rightward;
  } else {
    dest.start_col = rect.start_col - rightward;
    src.end_col = rect.end_col + rightward;
  }
  if (downward >= 0) {
    dest.end_row = rect.end_row - downward;
    src.start_row = rect.start_row + downward;
  } else {
    dest.start_row = rect.start_row - downward;
    src.end_row = rect.end_row + downward;
  }
  move_rect(dest, src);
  if (downward > 0) {
    rect.start_row = rect.end_row - downward;
  } else if (downward < 0) {
    rect.end_row = rect.start_row - downward;
  }
  if (rightward > 0) {
    rect.start_col = rect.end_col - rightward;
  } else if (rightward < 0) {
    rect.end_col = rect.start_col - rightward;
  }
  erase(rect, false);
}

// A line back from the scroll-back, written over the erased top row cell by cell as it
// was read: each cell in its own pen, a wide one with its right-half marker. A line
// narrower than the screen ends in blanks in its last cell's colours; a wide character
// whose right half would fall past the edge stays one column wide.
void ScreenGrid::pop_into_top(GridRow line) {
  GridRow& top = screen().at(0);
  const std::size_t cols = static_cast<std::size_t>(cols_);
  const std::size_t n = std::min(cols, line.size());
  for (std::size_t c = 0; c < cols;) {
    GridCell cell;
    int width = 1;
    if (c < n) {
      cell = line.at(c);
      width = grid_cell_width(line, c);
      cell.pen.attrs &= static_cast<std::uint8_t>(~grid_attr::kProtected);
    } else if (line.size() > 0) {
      const GridCell last = line.at(line.size() - 1);
      cell.pen.fg = last.pen.fg;
      cell.pen.bg = last.pen.bg;
    }
    if (global_reverse_) cell.pen.attrs ^= grid_attr::kInverse;
    top.write(c) = cell;
    if (width == 2 && c + 1 < cols) top.write(c + 1).chars[0] = kGridWideRight;
    c += static_cast<std::size_t>(width);
  }
}

int ScreenGrid::resize(int new_rows, int new_cols, int cursor_row) {
  new_rows = std::max(new_rows, 1);
  new_cols = std::max(new_cols, 1);
  int delta = 0;
  if (!alternate_ && new_rows < rows_) {
    // Rows below the cursor that hold nothing are dropped first; what still does not fit
    // leaves through the top into the scroll-back.
    int r = rows_ - 1;
    for (; r >= new_rows; --r) {
      const GridRow& line = main_.at(r);
      if (!line.empty_text() || r == cursor_row) break;
    }
    const int first_blank = r + 1;
    if (first_blank > new_rows) {
      scroll_rect(GridRect{0, rows_, 0, cols_}, first_blank - new_rows, 0);
      delta -= first_blank - new_rows;
    }
  }
  fit(main_, new_rows, new_cols);
  fit(alt_, new_rows, new_cols);
  const int old_rows = rows_;
  rows_ = new_rows;
  cols_ = new_cols;
  if (!alternate_) {
    for (int k = new_rows - old_rows; k > 0 && !scrollback_.empty(); --k) {
      GridRow line = std::move(scrollback_.back());
      scrollback_.pop_back();
      scroll_rect(GridRect{0, rows_, 0, cols_}, -1, 0);
      pop_into_top(std::move(line));
      ++delta;
    }
  }
  return delta;
}

}  // namespace kavro::platform::tui
