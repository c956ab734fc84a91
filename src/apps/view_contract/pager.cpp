/*
 * Keeps a scroll position within a page of lines, moves it by keys and draws just the lines in
 * view. Drawing records the page height, and the key handling reads it back for its step sizes and
 * its lowest position, so keys work with the size of the last drawing. The line count isn't
 * stored: callers pass the current one each time.
 */
#include "apps/view_contract/pager.hpp"

#include <algorithm>
#include <vector>

#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/paragraph.hpp"
#include "platform/tui/scrollbar.hpp"

namespace kavro::apps::view_contract {

namespace tui = platform::tui;

void Pager::clamp(std::size_t lines) { scroll = std::min(scroll, max_scroll(lines)); }

void Pager::scroll_by(std::int64_t delta, std::size_t lines) {
  if (delta < 0) {
    const auto up = static_cast<std::size_t>(-delta);
    // Compared before subtracting, since an unsigned scroll would wrap below zero.
    scroll = up > scroll ? 0 : scroll - up;
  } else {
    scroll = std::min(scroll + static_cast<std::size_t>(delta), max_scroll(lines));
  }
}

bool Pager::handle_scroll_key(const tui::KeyEvent& key, std::size_t lines) {
  using tui::Key;
  const Key k = key.code.key;
  // Zero for keys that aren't characters, so none of the letter tests below can match them.
  const char32_t c = k == Key::Char ? key.code.ch : 0;
  const auto half = static_cast<std::int64_t>(half_page());
  // One line of the old page stays in view: a height of 10 moves by 9, and a height of 1 still
  // moves by 1.
  const auto page = static_cast<std::int64_t>(std::max<std::size_t>(page_height > 1 ? page_height - 1 : 1, 1));
  // Control chords are settled here in full, so Ctrl+g is refused and never reaches the plain `g`
  // below.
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

void draw_page(tui::Buffer& buf, tui::Rect area, std::span<const tui::Line> lines, Pager& pager, tui::Style background,
               std::optional<tui::Rect> track, tui::Style thumb) {
  const std::size_t count = lines.size();
  // Set before clamping, because max_scroll() depends on it; at least 1 even for an area without
  // height.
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
    // The number of scroll positions, not of lines: 100 lines on a page of 10 can start at 0 to
    // 90, which makes 91.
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
  // Clearing first removes what was drawn under the box, which the block might otherwise leave
  // showing.
  tui::render(tui::Clear{}, box, buf);
  tui::render(block, box, buf);
  return tui::inner(block, box);
}

}  // namespace kavro::apps::view_contract
