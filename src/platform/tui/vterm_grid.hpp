#pragma once
// The cells behind an `Emulator`: a main and an alternate screen and the scroll-back, fed
// by libvterm's state layer (which parses, keeps the cursor and the modes, and says what to
// draw, scroll and erase). libvterm's own screen layer does this too, but every line feed
// at the bottom moves all other rows cell by cell, and every line that scrolls off is read
// back out cell by cell; here a screen is a table of rows, so a full-width scroll moves row
// handles and a line that leaves the top moves to the scroll-back as it is.
//
// What a cell holds and how it reads back follows libvterm's screen layer exactly (an erase
// takes the whole pen, a new cell from a resize too, a wide character's right half is a
// marker of its own that outlives the character, rows come back from the scroll-back when
// the screen grows); a differential test holds the two side by side.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <deque>
#include <vector>

#include "platform/tui/vterm.hpp"

namespace kavro::platform::tui {

inline constexpr std::size_t kGridCharsPerCell = 6;
// The right half of a double-width character.
inline constexpr std::uint32_t kGridWideRight = 0xFFFFFFFFu;

namespace grid_attr {
inline constexpr std::uint8_t kBold = 1;
inline constexpr std::uint8_t kItalic = 2;
inline constexpr std::uint8_t kUnderline = 4;
inline constexpr std::uint8_t kInverse = 8;
inline constexpr std::uint8_t kProtected = 16;  // kept from a selective erase
}  // namespace grid_attr

struct GridPen {
  TermColor fg;
  TermColor bg;
  std::uint8_t attrs = 0;
  friend bool operator==(const GridPen&, const GridPen&) = default;
};

struct GridCell {
  // The base character and its combining marks, ended by a 0 when fewer than six.
  std::uint32_t chars[kGridCharsPerCell] = {};
  GridPen pen;
};

// A row of cells whose erased tail is not written out: cells from `filled` on are blanks
// in one pen until something is written there. A line feed at the bottom erases a whole
// row, and most lines use a part of it. Measured with cachegrind over 4 MiB of the pane
// benchmark's stream at 200x50, against rows erased cell by cell: first-level data cache
// write misses 6.57M -> 2.58M, instructions 1.198G -> 1.171G.
class GridRow {
 public:
  GridRow() = default;
  GridRow(std::size_t width, const GridPen& blank) : cells_(width), width_(width), tail_(blank) {}

  std::size_t size() const { return width_; }
  GridCell at(std::size_t col) const {
    if (col < filled_) return cells_[col];
    GridCell cell;
    cell.pen = tail_;
    return cell;
  }
  std::uint32_t first_char(std::size_t col) const { return col < filled_ ? cells_[col].chars[0] : 0; }
  GridCell& write(std::size_t col) {
    if (col >= filled_) materialize(col + 1);
    return cells_[col];
  }
  // For a caller that sets every field of the cell: the blanks before it are written out,
  // the cell itself is not (a glyph written at the end of the text, as most are, costs no
  // blank first).
  GridCell& overwrite(std::size_t col) {
    if (col >= filled_) {
      if (col > filled_) materialize(col);
      filled_ = col + 1;
    }
    return cells_[col];
  }
  // Every cell written out, for moves within and between rows.
  GridCell* cells() {
    materialize(width_);
    return cells_.data();
  }
  // Blanks in `pen` from `col` to the end.
  void clear_from(std::size_t col, const GridPen& pen) {
    if (col > filled_) materialize(col);
    filled_ = col;
    tail_ = pen;
  }
  // Cut to `width` or widened with blanks in `pen`.
  void reshape(std::size_t width, const GridPen& pen) {
    if (width > width_ && filled_ < width_ && !(tail_ == pen)) materialize(width_);
    if (width > width_ && filled_ == width_) tail_ = pen;
    if (cells_.size() < width) cells_.resize(width);
    width_ = width;
    filled_ = std::min(filled_, width);
  }
  bool empty_text() const {
    for (std::size_t c = 0; c < filled_; ++c) {
      if (cells_[c].chars[0] != 0) return false;
    }
    return true;
  }

 private:
  void materialize(std::size_t upto) {
    if (upto <= filled_) return;
    GridCell blank;
    blank.pen = tail_;
    for (std::size_t c = filled_; c < upto; ++c) cells_[c] = blank;
    filled_ = std::max(filled_, upto);
  }

  std::vector<GridCell> cells_;  // at least `width_`; past `filled_` not in use
  std::size_t width_ = 0;
  std::size_t filled_ = 0;
  GridPen tail_;
};

struct GridRect {
  int start_row = 0;
  int end_row = 0;
  int start_col = 0;
  int end_col = 0;
};

class ScreenGrid {
 public:
  ScreenGrid(int rows, int cols, std::size_t scrollback_limit);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  GridPen& pen() { return pen_; }

  void put_glyph(const std::uint32_t* chars, int width, bool protected_cell, int row, int col);
  void scroll_rect(GridRect rect, int downward, int rightward);
  void erase(GridRect rect, bool selective);
  // A row turned double-width keeps only its left half.
  void halve_row(int row);
  void set_alternate(bool on) { alternate_ = on; }
  bool alternate() const { return alternate_; }
  void set_global_reverse(bool on) { global_reverse_ = on; }
  // The rows the cursor row moves by (up when rows go to the scroll-back, down when they
  // come back from it).
  int resize(int rows, int cols, int cursor_row);

  // The live screen in use.
  const GridRow& row(int r) const { return screen().at(r); }
  bool global_reverse() const { return global_reverse_; }
  // Oldest first.
  const std::deque<GridRow>& scrollback() const { return scrollback_; }

 private:
  // Rows in `store`, shown in the order `order` gives: a scroll turns round the indices
  // (callgrind, 4 MiB of the pane benchmark's stream: 1.121G -> 1.052G instructions,
  // against turning round the rows themselves).
  struct Screen {
    std::vector<GridRow> store;
    std::vector<std::uint32_t> order;
    GridRow& at(int r) { return store[order[static_cast<std::size_t>(r)]]; }
    const GridRow& at(int r) const { return store[order[static_cast<std::size_t>(r)]]; }
  };
  Screen& screen() { return alternate_ ? alt_ : main_; }
  const Screen& screen() const { return alternate_ ? alt_ : main_; }

  GridCell blank() const;
  void move_rect(GridRect dest, GridRect src);
  void push_row(int r);
  void pop_into_top(GridRow line);
  void fit(Screen& s, int rows, int cols);

  int rows_;
  int cols_;
  std::size_t limit_;
  Screen main_;
  Screen alt_;
  bool alternate_ = false;
  bool global_reverse_ = false;
  GridPen pen_;  // zero until the state layer sets it, as libvterm's is
  std::deque<GridRow> scrollback_;
};

// Inline: called once per character of output (with the call to it inlined into the
// state layer's callback: 1.171G -> 1.121G instructions for 4 MiB of the pane benchmark's
// stream, by callgrind).
inline void ScreenGrid::put_glyph(const std::uint32_t* chars, int width, bool protected_cell, int row, int col) {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return;
  GridRow& line = screen().at(row);
  GridCell& cell = line.overwrite(static_cast<std::size_t>(col));
  std::size_t i = 0;
  for (; i < kGridCharsPerCell && chars[i] != 0; ++i) cell.chars[i] = chars[i];
  if (i < kGridCharsPerCell) cell.chars[i] = 0;
  cell.pen = pen_;  // the pen never carries the protection bit: it comes with each glyph
  if (protected_cell) cell.pen.attrs |= grid_attr::kProtected;
  for (int c = 1; c < width && col + c < cols_; ++c) line.write(static_cast<std::size_t>(col + c)).chars[0] = kGridWideRight;
}

// Width of the cell at `col` of a row: 2 when the right-half marker follows it.
inline int grid_cell_width(const GridRow& row, std::size_t col) {
  return col + 1 < row.size() && row.first_char(col + 1) == kGridWideRight ? 2 : 1;
}

}  // namespace kavro::platform::tui
