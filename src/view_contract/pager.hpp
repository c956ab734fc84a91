#pragma once
// A scrolled page of lines: previews, detail pages and log viewers keep their scroll
// here, take the usual scroll keys through it and draw their page with it, so that
// each one scrolls alike and stops at its last page. Pages of code and logs scroll
// sideways too, by display columns, so that wide characters never split.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "platform/tui/buffer.hpp"
#include "platform/tui/event.hpp"
#include "platform/tui/style.hpp"
#include "platform/tui/text.hpp"

namespace kavro::view_contract {

struct Pager {
  std::size_t scroll = 0;       // first line shown
  std::size_t page_height = 1;  // lines shown at the last drawing
  std::size_t scroll_x = 0;     // first display column shown (pages that scroll sideways)
  std::size_t page_width = 1;   // columns shown at the last drawing

  // The largest scroll that still fills the page with `lines` lines.
  std::size_t max_scroll(std::size_t lines) const { return lines > page_height ? lines - page_height : 0; }
  void clamp(std::size_t lines);
  // Up (negative) or down, stopping at the top and at the last page.
  void scroll_by(std::int64_t delta, std::size_t lines);
  std::size_t half_page() const;

  // Up/k and Down/j a line, PageUp/PageDown a page less one line, Home/g and End/G the
  // ends, Ctrl+k/Ctrl+j a line and Ctrl+u/Ctrl+d half a page. False for any other key
  // (the owner's own: close, reload).
  bool handle_scroll_key(const platform::tui::KeyEvent& key, std::size_t lines);

  // Sideways, over lines `widest` columns wide: left (negative) or right, stopping at the
  // first column and where the widest line's end shows.
  std::size_t max_scroll_x(std::size_t widest) const { return widest > page_width ? widest - page_width : 0; }
  void scroll_x_by(std::int64_t delta, std::size_t widest);
  std::size_t half_width() const { return page_width / 2 > 0 ? page_width / 2 : 1; }

  // The keys of handle_scroll_key, Ctrl+PageUp/Ctrl+PageDown half a page, and sideways:
  // Left/h and Right/l (Ctrl+h, Ctrl+l too) four columns, H/L (Ctrl+b, Ctrl+f) half the
  // page's width, 0 and $ the first and last columns. False for any other key.
  bool handle_two_way_key(const platform::tui::KeyEvent& key, std::size_t lines, std::size_t widest);
};

// A page's lines, each asked for only when it shows: a long file is never styled whole
// for a frame.
struct PageSource {
  std::size_t count = 0;   // lines
  std::size_t widest = 0;  // display columns of the widest line
  std::function<platform::tui::Line(std::size_t)> line;
};

// The colours of a two-way page's scrollbars.
struct PageBars {
  platform::tui::Style vertical_thumb;
  platform::tui::Style horizontal_thumb;
  platform::tui::Style horizontal_track;
};

// The part of `area` that shows lines: all of it, less the last row, which holds the
// horizontal scrollbar, when the widest line overflows the width (and two rows are
// there). Sets the page's size and clamps both scrolls to it.
platform::tui::Rect fit_two_way_page(platform::tui::Rect area, std::size_t lines, std::size_t widest, Pager& pager);
// The rows of `area` that show lines when the widest line is `widest` columns: what
// fit_two_way_page gives, for an owner that places its page before the next drawing.
std::size_t two_way_rows(platform::tui::Rect area, std::size_t widest);

// Draws the lines of `source` that show in `area`, cut by display columns from
// scroll_x, on `background`; the vertical scrollbar in the column right of `area` when
// the lines overflow it, the horizontal one on its last row when the columns do.
void draw_two_way_page(platform::tui::Buffer& buf, platform::tui::Rect area, const PageSource& source, Pager& pager,
                       platform::tui::Style background, const PageBars& bars);

// The display columns [from, from + width) of a line, grapheme by grapheme: a wide
// character straddling either edge is dropped whole, and its columns inside left blank.
platform::tui::Line slice_line(const platform::tui::Line& line, std::size_t from, std::size_t width);

// Display columns of a line.
std::size_t line_width(const platform::tui::Line& line);

// Draws the pager's page of `lines` into `area` (page_height taken from it, the scroll
// clamped) on `background`. With a
// track, a scrollbar is drawn there when the lines overflow the page.
void draw_page(platform::tui::Buffer& buf, platform::tui::Rect area, std::span<const platform::tui::Line> lines,
               Pager& pager,
               platform::tui::Style background, std::optional<platform::tui::Rect> track = std::nullopt,
               platform::tui::Style thumb = {});

// A framed box for a page: cleared, bordered, titled above and below; answers its inside.
platform::tui::Rect draw_page_frame(platform::tui::Buffer& buf, platform::tui::Rect box, platform::tui::Style border,
                                    platform::tui::Style background, platform::tui::Line title,
                                    std::optional<platform::tui::Line> bottom = std::nullopt);

}  // namespace kavro::view_contract
