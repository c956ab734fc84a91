#pragma once
// The rows of a list view drawn into its area: the column header on top, the rows of
// different heights that the scroll shows, each row's cursor and mark glyph and
// background, the loading, empty and no-match texts when no row is visible, and a
// scrollbar when the lines overflow. The view gives only its header's text and each
// row's own cells (and, for an expanded row, its card); the painter keeps the list's
// viewport and scroll in step with the area.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/tui/buffer.hpp"
#include "platform/tui/text.hpp"
#include "view_contract/list.hpp"
#include "view_contract/palette.hpp"

namespace kavro::view_contract {

// The lines of one row that a window of lines shows.
struct RowSlice {
  std::size_t position = 0;    // among the rows given
  std::uint64_t first = 0;     // the row's first line shown
  std::uint64_t count = 0;     // lines of the row shown, from `first`
  friend bool operator==(const RowSlice&, const RowSlice&) = default;
};

// The rows that `height` lines from line `scroll` show, top to bottom, given each row's
// height in lines: the first and last may be cut. Rows of height 0 show nothing.
std::vector<RowSlice> window_rows(std::span<const std::uint64_t> heights, std::uint64_t scroll, std::uint64_t height);

// How a row is drawn: where the cursor and the marks are, and the background that follows.
struct RowLook {
  bool cursor = false;
  bool marked = false;
  std::optional<platform::tui::Color> background;  // none: the terminal's own
};
RowLook row_look(bool cursor, bool marked);

// The glyph in front of each row's first line: "◆" on a marked row, else "›" on the
// cursor's row, else a blank.
struct CursorGlyphs {
  platform::tui::Style cursor = palette::fg(palette::kBorder);
  // None: a marked row shows the cursor's glyph (or a blank) and only its background
  // says it is marked.
  std::optional<platform::tui::Style> marked = palette::fg(palette::kSuccess);
  platform::tui::Style blank = palette::fg(palette::kBorder);
};

struct RowPainter {
  // The column header's rows above the list, drawn on the header background across
  // the whole width (the scrollbar's column too); their spans give only the colours of
  // the text. None: the rows start at the top.
  std::vector<platform::tui::Line> header;
  CursorGlyphs glyphs;
  // The lines of the visible row at `position` (index `row` among the view's rows):
  // its first line without the mark column, then its further lines (a card), as many
  // as its height. Lines past the height are dropped, missing ones are blank.
  std::function<std::vector<platform::tui::Line>(std::size_t position, std::size_t row, const RowLook& look)> lines;
  std::string loading;   // while the first rows load: with a spinner
  std::string empty;     // no row at all (a filter that failed says so instead)
  std::string no_match;  // rows, none of them matching the search
};

// Paints the header and the visible rows under it in `area`. The last column is the
// scrollbar's when the area is two columns wide or more; the first line of each row
// starts with the glyph column and is filled to the width in the row's background. With
// no visible row, the text for the case is centred in muted colour with the list's
// notice under it.
void paint_rows(platform::tui::Buffer& buf, platform::tui::Rect area, ListModel& model, const RowPainter& painter);

}  // namespace kavro::view_contract
