#pragma once
// A scrolled page of lines: previews, detail pages and log viewers keep their scroll
// here, take the usual scroll keys through it and draw their page with it, so that
// each one scrolls alike and stops at its last page.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/tui/buffer.hpp"
#include "platform/tui/event.hpp"
#include "platform/tui/style.hpp"
#include "platform/tui/text.hpp"

namespace kavro::apps::view_contract {

struct Pager {
  std::size_t scroll = 0;       // first line shown
  std::size_t page_height = 1;  // lines shown at the last drawing

  // The largest scroll that still fills the page with `lines` lines.
  std::size_t max_scroll(std::size_t lines) const { return lines > page_height ? lines - page_height : 0; }
  void clamp(std::size_t lines);
  // Up (negative) or down, stopping at the top and at the last page.
  void scroll_by(std::int64_t delta, std::size_t lines);
  std::size_t half_page() const { return page_height / 2 > 0 ? page_height / 2 : 1; }

  // Up/k and Down/j a line, PageUp/PageDown a page less one line, Home/g and End/G the
  // ends, Ctrl+k/Ctrl+j a line and Ctrl+u/Ctrl+d half a page. False for any other key
  // (the owner's own: close, reload).
  bool handle_scroll_key(const platform::tui::KeyEvent& key, std::size_t lines);
};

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

}  // namespace kavro::apps::view_contract
