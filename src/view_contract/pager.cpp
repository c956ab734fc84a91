/*
 * Scrolls a page of text by lines and columns and draws the part in view. The drawing functions
 * store the page's size in the Pager and pull its scroll back into range, and the key handlers
 * take their half and whole page steps from that stored size, so drawing comes before keys.
 * handle_two_way_key picks out the sideways keys and hands the rest to handle_scroll_key. A
 * two-way page is cut to its columns by slice_line, while draw_page passes whole lines to a
 * Paragraph.
 */
#include "view_contract/pager.hpp"

#include <algorithm>
#include <vector>

#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/paragraph.hpp"
#include "platform/tui/scrollbar.hpp"
#include "platform/text/width.hpp"
#include "view_contract/page_list.hpp"

namespace kavro::view_contract {

namespace tui = platform::tui;

std::size_t Pager::half_page() const { return view_contract::half_page(page_height); }

// Needed when the text got shorter or the window taller since the last drawing, which can leave
// the scroll past the end.
void Pager::clamp(std::size_t lines) { scroll = std::min(scroll, max_scroll(lines)); }

void Pager::scroll_by(std::int64_t delta, std::size_t lines) {
  if (delta < 0) {
    const auto up = static_cast<std::size_t>(-delta);
    scroll = up > scroll ? 0 : scroll - up;
  } else {
    scroll = std::min(scroll + static_cast<std::size_t>(delta), max_scroll(lines));
  }
}

// True means the key belongs to the page, even if the scroll was already at its end and nothing
// moved.
bool Pager::handle_scroll_key(const tui::KeyEvent& key, std::size_t lines) {
  using tui::Key;
  const Key k = key.code.key;
  // Zero for a key that is not a character, so none of the letter tests below can match it.
  const char32_t c = k == Key::Char ? key.code.ch : 0;
  const auto half = static_cast<std::int64_t>(half_page());
  // A whole page keeps one line of the previous one in view: a height of 20 moves 19 lines, and a
  // height of 1 still moves 1.
  const auto page = static_cast<std::int64_t>(std::max<std::size_t>(page_height > 1 ? page_height - 1 : 1, 1));
  // With Control held only k, j, u and d are taken; Control with an arrow or a page key is refused
  // here rather than scrolling as if plain.
  if ((key.modifiers & tui::key_mod::CONTROL) != 0) {
    if (c == U'k' || c == U'K') scroll_by(-1, lines);
    else if (c == U'j' || c == U'J') scroll_by(1, lines);
    else if (c == U'u') scroll_by(-half, lines);
    else if (c == U'd') scroll_by(half, lines);
    else return false;
    return true;
  }
  if (k == Key::Up || c == U'k') scroll_by(-1, lines);
  else if (k == Key::Down || c == U'j') scroll_by(1, lines);
  else if (k == Key::PageUp) scroll_by(-page, lines);
  else if (k == Key::PageDown) scroll_by(page, lines);
  else if (k == Key::Home || c == U'g') scroll = 0;
  else if (k == Key::End || c == U'G') scroll = max_scroll(lines);
  else return false;
  return true;
}

void Pager::scroll_x_by(std::int64_t delta, std::size_t widest) {
  if (delta < 0) {
    const auto left = static_cast<std::size_t>(-delta);
    scroll_x = left > scroll_x ? 0 : scroll_x - left;
  } else {
    scroll_x = std::min(scroll_x + static_cast<std::size_t>(delta), max_scroll_x(widest));
  }
}

bool Pager::handle_two_way_key(const tui::KeyEvent& key, std::size_t lines, std::size_t widest) {
  using tui::Key;
  const Key k = key.code.key;
  const char32_t c = k == Key::Char ? key.code.ch : 0;
  const auto half = static_cast<std::int64_t>(half_page());
  const auto half_w = static_cast<std::int64_t>(half_width());
  constexpr std::int64_t kStep = 4;
  if ((key.modifiers & tui::key_mod::CONTROL) != 0) {
    // Handled before the fallback, which refuses these keys under Control; they move half a page
    // where the plain ones move nearly a whole one.
    if (k == Key::PageUp) scroll_by(-half, lines);
    else if (k == Key::PageDown) scroll_by(half, lines);
    else if (c == U'h') scroll_x_by(-kStep, widest);
    else if (c == U'l') scroll_x_by(kStep, widest);
    else if (c == U'b') scroll_x_by(-half_w, widest);
    else if (c == U'f') scroll_x_by(half_w, widest);
    else return handle_scroll_key(key, lines);
    return true;
  }
  if (k == Key::Left || c == U'h') scroll_x_by(-kStep, widest);
  else if (k == Key::Right || c == U'l') scroll_x_by(kStep, widest);
  else if (c == U'H') scroll_x_by(-half_w, widest);
  else if (c == U'L') scroll_x_by(half_w, widest);
  else if (c == U'0') scroll_x = 0;
  else if (c == U'$') scroll_x = max_scroll_x(widest);
  else return handle_scroll_key(key, lines);
  return true;
}

// Measures in terminal cells rather than bytes, the same unit slice_line counts its columns in.
std::size_t line_width(const tui::Line& line) {
  std::size_t w = 0;
  for (const tui::Span& s : line.spans) w += platform::text::cells(s.content);
  return w;
}

// Keeps the columns from `from` up to `from + width`, walking grapheme by grapheme so that no
// character is split. Each span keeps its own style, and a span wholly outside the range leaves
// nothing behind.
tui::Line slice_line(const tui::Line& line, std::size_t from, std::size_t width) {
  tui::Line out;
  out.style = line.style;
  std::size_t col = 0;
  const std::size_t end = from + width;
  for (const tui::Span& span : line.spans) {
    std::string kept;
    const std::string_view text = span.content;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t next = platform::text::grapheme_end(text, at);
      const std::string_view g = text.substr(at, next - at);
      at = next;
      if (g == "\n") continue;
      const std::size_t start = col;
      // Advanced before the tests, so `start` and `col` enclose the cells of this grapheme.
      col += platform::text::cells(g);
      if (start < from) {
        // The part of a wide character right of the edge: blank, so later columns keep their place.
        if (col > from) kept.append(std::min(col, end) - from, ' ');
        continue;
      }
      // A wide character that crosses the right edge is dropped whole: two letters and a wide
      // character cut to 3 columns leave the two letters. Nothing further right can show, so the
      // walk ends here.
      if (col > end) {
        // The return skips the push after the inner loop, so the span begun has to be added here.
        if (!kept.empty()) out.spans.emplace_back(std::move(kept), span.style);
        return out;
      }
      kept.append(g);
    }
    if (!kept.empty()) out.spans.emplace_back(std::move(kept), span.style);
  }
  return out;
}

// Gives up the bottom row to the horizontal bar when the widest line does not fit: an 80 x 24 area
// with a line of 100 cells has 23 rows of text. An area one row high keeps it for text.
std::size_t two_way_rows(tui::Rect area, std::size_t widest) {
  return widest > area.width && area.height >= 2 ? area.height - 1u : area.height;
}

tui::Rect fit_two_way_page(tui::Rect area, std::size_t lines, std::size_t widest, Pager& pager) {
  tui::Rect text = area;
  text.height = static_cast<std::uint16_t>(two_way_rows(area, widest));
  // At least 1 even in an empty area, whereas the returned rectangle keeps its true size for the
  // caller to test. Both sizes are stored before the clamps so that the limits are those of this
  // drawing.
  pager.page_height = std::max<std::size_t>(text.height, 1);
  pager.page_width = std::max<std::size_t>(text.width, 1);
  pager.clamp(lines);
  pager.scroll_x = std::min(pager.scroll_x, pager.max_scroll_x(widest));
  return text;
}

void draw_two_way_page(tui::Buffer& buf, tui::Rect area, const PageSource& source, Pager& pager, tui::Style background,
                       const PageBars& bars) {
  const tui::Rect text = fit_two_way_page(area, source.count, source.widest, pager);
  if (text.width == 0 || text.height == 0) return;
  for (std::size_t row = 0; row < text.height && pager.scroll + row < source.count; ++row) {
    // Asks the source just for the lines in view, so the cost of a frame does not grow with the
    // length of the text.
    tui::Line shown = slice_line(source.line(pager.scroll + row), pager.scroll_x, pager.page_width);
    shown.style = background.patch(shown.style);
    tui::set_line(buf, text.x, static_cast<std::uint16_t>(text.y + row), shown, text.width);
  }
  if (source.count > pager.page_height) {
    tui::Scrollbar bar;
    bar.thumb_style = bars.vertical_thumb;
    // The bar stands in the column just right of the area, which the caller has to leave free.
    // With 100 lines on 23 rows it has 78 positions, 0 to 77.
    tui::render(bar, tui::Rect{static_cast<std::uint16_t>(text.x + text.width), text.y, 1, text.height}, buf,
                tui::ScrollbarState{source.count - pager.page_height + 1, pager.scroll, pager.page_height});
  }
  // Text shorter than the area means two_way_rows reserved the row, which it does only when
  // `widest` exceeds the width, so the subtraction below cannot wrap.
  if (text.height < area.height) {
    tui::Scrollbar bar;
    bar.orientation = tui::ScrollbarOrientation::HorizontalBottom;
    bar.thumb_symbol = "━";
    bar.track_symbol = "─";
    bar.thumb_style = bars.horizontal_thumb;
    bar.track_style = bars.horizontal_track;
    tui::render(bar, tui::Rect{area.x, static_cast<std::uint16_t>(area.y + text.height), area.width, 1}, buf,
                tui::ScrollbarState{source.widest - pager.page_width + 1, pager.scroll_x, pager.page_width});
  }
}

void draw_page(tui::Buffer& buf, tui::Rect area, std::span<const tui::Line> lines, Pager& pager, tui::Style background,
               std::optional<tui::Rect> track, tui::Style thumb) {
  const std::size_t count = lines.size();
  pager.page_height = std::max<std::size_t>(area.height, 1);
  pager.clamp(count);
  tui::Paragraph paragraph;
  paragraph.style = background;
  // Only the page's lines are handed over: a long log is never copied whole per frame.
  const std::size_t end = std::min(count, pager.scroll + area.height);
  const std::size_t first = std::min(pager.scroll, count);
  paragraph.text = tui::Text(std::vector<tui::Line>(lines.begin() + static_cast<std::ptrdiff_t>(first),
                                                    lines.begin() + static_cast<std::ptrdiff_t>(std::max(first, end))));
  tui::render(paragraph, area, buf);
  if (track && count > pager.page_height) {
    tui::Scrollbar bar;
    bar.thumb_style = thumb;
    tui::ScrollbarState state{count - pager.page_height + 1, std::min(pager.scroll, count - pager.page_height),
                              pager.page_height};
    tui::render(bar, *track, buf, state);
  }
}

tui::Rect draw_page_frame(tui::Buffer& buf, tui::Rect box, tui::Style border, tui::Style background, tui::Line title,
                          std::optional<tui::Line> bottom) {
  tui::Block block = tui::Block::bordered();
  block.border_style = border;
  block.style = background;
  block.title(std::move(title));
  if (bottom) block.title_bottom(std::move(*bottom));
  // Wipes the box first, so that text drawn there earlier does not show through the frame's empty
  // cells.
  tui::render(tui::Clear{}, box, buf);
  tui::render(block, box, buf);
  return tui::inner(block, box);
}

}  // namespace kavro::view_contract
