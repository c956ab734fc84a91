/*
 * Turns a list model and a view's callbacks into terminal cells, one frame per call. paint_rows
 * lays down the header, gives the model the height left as its viewport, then asks it for the
 * visible rows and their heights. window_rows cuts those heights to the scrolled window, and the
 * row behind each slice is fetched from the painter, given its glyph and padding, and gathered
 * into one paragraph. Painting also changes the model: its viewport and scroll are written here.
 */
#include "view_contract/row_painter.hpp"

#include <algorithm>

#include "platform/text/width.hpp"
#include "platform/tui/paragraph.hpp"
#include "platform/tui/scrollbar.hpp"
#include "view_contract/layout.hpp"

namespace kavro::view_contract {

namespace tui = platform::tui;

std::vector<RowSlice> window_rows(std::span<const std::uint64_t> heights, std::uint64_t scroll, std::uint64_t height) {
  std::vector<RowSlice> out;
  const std::uint64_t end = scroll + height;
  std::uint64_t top = 0;
  for (std::size_t pos = 0; pos < heights.size() && top < end; ++pos) {
    const std::uint64_t h = heights[pos];
    if (h > 0 && top + h > scroll) {
      const std::uint64_t first = scroll > top ? scroll - top : 0;
      const std::uint64_t last = std::min(h, end - top);  // one past the row's last line shown
      out.push_back(RowSlice{pos, first, last - first});
    }
    top += h;
  }
  return out;
}

RowLook row_look(bool cursor, bool marked) {
  RowLook look{cursor, marked, std::nullopt};
  // The double state has a colour of its own, so it must be tested before the two single ones.
  if (marked && cursor) look.background = palette::kMarkedCursorBg;
  else if (marked) look.background = palette::kMarkedBg;
  else if (cursor) look.background = palette::kCursorBg;
  return look;
}

namespace {

tui::Style on(std::optional<tui::Color> fg, std::optional<tui::Color> bg) {
  tui::Style s;
  s.fg = fg;
  // A row without a background gets an explicit Reset, not an unset bg; on_row does the same for
  // the glyph.
  s.bg = bg ? bg : std::optional<tui::Color>(tui::Color::Reset);
  return s;
}

tui::Style on_row(tui::Style style, const RowLook& look) {
  style.bg = look.background ? look.background : std::optional<tui::Color>(tui::Color::Reset);
  return style;
}

// The glyph column in front of the row's first line, and the line filled to the width.
tui::Line first_line(tui::Line line, const RowLook& look, const CursorGlyphs& glyphs, std::size_t width) {
  tui::Line out;
  out.style = line.style;
  if (look.marked && glyphs.marked) out.spans.emplace_back("◆", on_row(*glyphs.marked, look));
  else if (look.cursor) out.spans.emplace_back("›", on_row(glyphs.cursor, look));
  else out.spans.emplace_back(" ", on_row(glyphs.blank, look));
  // Starts at 1 for the glyph; the spans are then counted in display cells, not bytes, so that
  // wide characters pad correctly.
  std::size_t used = 1;
  for (tui::Span& span : line.spans) {
    used += platform::text::cells(span.content);
    out.spans.push_back(std::move(span));
  }
  // The test also keeps the unsigned subtraction from wrapping when the line is already wider than
  // the row.
  if (used < width) out.spans.emplace_back(std::string(width - used, ' '), on(std::nullopt, look.background));
  return out;
}

}  // namespace

void paint_rows(tui::Buffer& buf, tui::Rect whole, ListModel& model, const RowPainter& painter) {
  if (whole.is_empty()) return;
  const bool has_bar = whole.width >= 2;
  // Capped at the height, so the subtraction for the list's area below can reach 0 but not wrap.
  const std::uint16_t header_rows = static_cast<std::uint16_t>(std::min<std::size_t>(painter.header.size(), whole.height));
  if (header_rows > 0) {
    const tui::Rect header{whole.x, whole.y, whole.width, header_rows};
    buf.set_style(header, tui::Style{}.with_bg(palette::kHeaderBg));
    const std::uint16_t text_width = has_bar ? static_cast<std::uint16_t>(whole.width - 1) : whole.width;
    for (std::uint16_t r = 0; r < header_rows; ++r) {
      tui::set_line(buf, header.x, static_cast<std::uint16_t>(header.y + r), painter.header[r], text_width);
    }
  }
  const tui::Rect area{whole.x, static_cast<std::uint16_t>(whole.y + header_rows), whole.width,
                       static_cast<std::uint16_t>(whole.height - header_rows)};
  // Set before the return for an empty area, and at least 1 even when the header has taken every
  // row.
  model.viewport = std::max<std::uint64_t>(area.height, 1);
  model.clamp_selection();
  if (area.is_empty()) return;
  const std::uint16_t list_width = has_bar ? static_cast<std::uint16_t>(area.width - 1) : area.width;
  const std::uint64_t height = area.height;

  const RowSet visible_set = model.visible_set();
  const std::vector<std::size_t>& visible = *visible_set;
  if (visible.empty()) {
    const tui::Rect body{area.x, area.y, list_width, area.height};
    std::optional<SecondLine> second;
    if (const auto notice = model.empty_notice()) second = SecondLine{*notice, tui::Style{}.with_fg(palette::kWarning)};
    const tui::Style dim = tui::Style{}.with_fg(palette::kMuted);
    if (model.loading) {
      render_loading(buf, body, painter.loading, dim, second);
    } else if (!domain::search::effective_query(model.search.query).empty()) {
      render_centered_message(buf, body, model.empty_text(painter.no_match), dim, second);
    } else {
      render_centered_message(buf, body, model.empty_text(painter.empty), dim, second);
    }
    return;
  }

  const std::vector<std::uint64_t> heights = model.row_heights(visible);
  std::uint64_t total = 0;
  for (const std::uint64_t h : heights) total += h;
  // Stops at the last full page: 12 lines in a height of 5 allow scroll 0 to 7, and a list that
  // fits is put back to 0.
  model.scroll = std::min(model.scroll, total > height ? total - height : 0);

  std::vector<tui::Line> lines;
  lines.reserve(area.height);
  for (const RowSlice& slice : window_rows(heights, model.scroll, height)) {
    const std::size_t row = visible[slice.position];
    const RowLook look = row_look(slice.position == model.selected, model.marked.contains(model.key_of(row)));
    std::vector<tui::Line> own = painter.lines(slice.position, row, look);
    // Makes the row exactly as long as the height the slices were cut from, so own[i] below stays
    // in range whatever the callback returned.
    own.resize(static_cast<std::size_t>(heights[slice.position]));
    if (!own.empty()) own.front() = first_line(std::move(own.front()), look, painter.glyphs, area.width);
    for (std::uint64_t i = slice.first; i < slice.first + slice.count; ++i) lines.push_back(std::move(own[i]));
  }
  tui::Paragraph paragraph;
  paragraph.text = tui::Text(std::move(lines));
  tui::render(paragraph, area, buf);

  // Drawn after the paragraph, because rows are padded to the full area width and would otherwise
  // cover the bar's column.
  if (has_bar && total > height) {
    tui::Scrollbar bar;
    bar.thumb_style = tui::Style{}.with_fg(palette::kSlate);
    tui::ScrollbarState state{static_cast<std::size_t>(total - height + 1),
                              static_cast<std::size_t>(std::min(model.scroll, total - height)),
                              static_cast<std::size_t>(height)};
    tui::render(bar, tui::Rect{static_cast<std::uint16_t>(area.x + list_width), area.y, 1, area.height}, buf, state);
  }
}

}  // namespace kavro::view_contract
