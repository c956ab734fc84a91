#pragma once
// The cell buffer that widgets draw into and the terminal flushes from.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tui/geometry.hpp"
#include "platform/tui/style.hpp"

namespace kavro::platform::tui {

// One terminal cell. `symbol` is one grapheme cluster (short symbols live
// inside the string object, so ASCII cells never allocate). A symbol two
// cells wide is followed by a cell marked `continuation` whose own symbol is
// empty; that cell is drawn by its lead.
struct Cell {
  std::string symbol = " ";
  Color fg = Color::Reset;
  Color bg = Color::Reset;
  Color underline_color = Color::Reset;
  Modifier modifier;
  bool continuation = false;
  // Cells the diff leaves alone, for areas painted by other means.
  bool skip = false;

  // Every frame compares each cell of the screen with the last frame's (a 240x70 screen
  // is 16,800 cells), and nearly all are equal: the small fields first, then the symbol
  // without a call for the usual one-byte cell.
  friend bool operator==(const Cell& a, const Cell& b) {
    if (a.fg != b.fg || a.bg != b.bg || a.underline_color != b.underline_color || a.modifier != b.modifier ||
        a.continuation != b.continuation || a.skip != b.skip) {
      return false;
    }
    const std::size_t n = a.symbol.size();
    if (n != b.symbol.size()) return false;
    if (n == 1) return a.symbol[0] == b.symbol[0];
    return a.symbol.compare(b.symbol) == 0;
  }

  // Replaces the symbol only; widths are the buffer's business
  // (Buffer::set_symbol keeps wide symbols consistent).
  Cell& set_symbol(std::string_view s) {
    symbol.assign(s);
    return *this;
  }
  Cell& set_char(char32_t c);
  Cell& set_fg(Color c) { fg = c; return *this; }
  Cell& set_bg(Color c) { bg = c; return *this; }
  Cell& set_style(const Style& s) {
    if (s.fg) fg = *s.fg;
    if (s.bg) bg = *s.bg;
    if (s.underline_color) underline_color = *s.underline_color;
    modifier = (modifier | s.add_modifier) & ~s.sub_modifier;
    return *this;
  }
  Style style() const { return Style{fg, bg, underline_color, modifier, ~modifier}; }
  void reset() {
    if (symbol.size() != 1 || symbol[0] != ' ') symbol.assign(1, ' ');
    fg = bg = underline_color = Color::Reset;
    modifier = Modifier::NONE;
    continuation = false;
    skip = false;
  }
};

struct CellUpdate {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  const Cell* cell = nullptr;
};

class Buffer {
 public:
  Buffer() = default;
  // A blank buffer covering `area`.
  explicit Buffer(Rect area);
  static Buffer filled(Rect area, const Cell& cell);
  // A buffer as wide as the widest line, one row per line; handy for
  // expectations in tests.
  static Buffer with_lines(const std::vector<std::string>& lines);
  static Buffer with_lines(std::initializer_list<std::string_view> lines);

  Rect area() const { return area_; }
  const std::vector<Cell>& content() const { return content_; }
  std::vector<Cell>& content() { return content_; }

  // Null outside the area.
  Cell* cell(std::uint16_t x, std::uint16_t y) {
    return area_.contains({x, y}) ? &content_[index_of(x, y)] : nullptr;
  }
  const Cell* cell(std::uint16_t x, std::uint16_t y) const {
    return area_.contains({x, y}) ? &content_[index_of(x, y)] : nullptr;
  }
  Cell* cell(Position p) { return cell(p.x, p.y); }
  const Cell* cell(Position p) const { return cell(p.x, p.y); }
  // Precondition: (x, y) lies inside the area.
  std::size_t index_of(std::uint16_t x, std::uint16_t y) const {
    return std::size_t{static_cast<std::uint16_t>(y - area_.y)} * area_.width + static_cast<std::uint16_t>(x - area_.x);
  }
  Position position_of(std::size_t index) const {
    return {static_cast<std::uint16_t>(area_.x + index % area_.width),
            static_cast<std::uint16_t>(area_.y + index / area_.width)};
  }

  // Writes the drawable graphemes of `text` from (x, y) on, at most
  // `max_width` cells and never past the area's right edge; control
  // characters and zero-width clusters are dropped, and a wide grapheme that
  // does not fit whole is left out. Returns the position after the last
  // cell written.
  Position set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                       const Style& style);
  Position set_string(std::uint16_t x, std::uint16_t y, std::string_view text, const Style& style) {
    return set_stringn(x, y, text, SIZE_MAX, style);
  }
  // One grapheme (its width measured) at a position; nothing outside. A
  // wide symbol in the last column becomes a blank.
  void set_symbol(std::uint16_t x, std::uint16_t y, std::string_view symbol, const Style& style = {});
  // Patches the style of every cell of `area` inside the buffer.
  void set_style(Rect area, const Style& style);

  // Every cell blank again.
  void reset();
  // A blank buffer of a new area.
  void resize(Rect area);
  // Grows to cover both areas and lays the other buffer's cells over.
  void merge(const Buffer& other);

  // The cells of this buffer that must be written to turn a screen showing
  // `previous` into this one, in row order. Continuation cells are covered
  // by their lead and skip cells are never written. A previous buffer of
  // another area counts as unknown: every cell is an update.
  std::vector<CellUpdate> diff(const Buffer& previous) const;

 private:
  // Prepares the cells [i, i + width) of one row to receive a new symbol:
  // wide symbols cut in half at either edge become blanks.
  void unlink(std::size_t i, std::size_t width);

  Rect area_;
  std::vector<Cell> content_;
};

// The buffer as text, one string per row (continuation cells add nothing,
// so a wide symbol counts once).
std::vector<std::string> to_lines(const Buffer& buffer);
// As to_lines with the style written before every run of cells that differs
// from the one before it: "{fg=red,+bold}Hi{} there". "{}" is the plain style.
std::vector<std::string> to_styled_lines(const Buffer& buffer);

}  // namespace kavro::platform::tui
