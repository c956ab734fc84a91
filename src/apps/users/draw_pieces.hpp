/*
 * Thin helpers over the palette, text and terminal calls, so that screen code can build styled
 * spans and place them by row. They keep no state: styles are returned as values, and drawing goes
 * straight into the buffer passed in.
 */
#pragma once
// The small pieces the users view's screens share: styles, placeholders and the line and
// scrollbar drawing of the list and the profile screens.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/ui/text.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/scrollbar.hpp"
#include "platform/tui/terminal.hpp"
#include "platform/tui/text.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::users::draw::pieces {

using platform::tui::Color;
using platform::tui::Style;

inline constexpr std::string_view kDash = "—";

inline Style fg(Color c) { return view_contract::palette::fg(c); }
inline Style bold(Color c) { return view_contract::palette::bold(c); }
inline Style with_bg(Style s, std::optional<Color> bg) { return bg ? s.with_bg(*bg) : s; }

inline std::string collapsed(std::string_view text) { return common::ui::collapse_whitespace(text); }
// Only an empty text becomes the dash; a text of blanks is kept.
inline std::string or_dash(std::string text) { return text.empty() ? std::string(kDash) : text; }
inline std::string blanks(std::size_t n) { return std::string(n, ' '); }

inline void draw_line(platform::tui::Buffer& buf, platform::tui::Rect area, std::uint16_t row,
                      const platform::tui::Line& line) {
  // `row` counts from the top of `area`, and rows past its bottom are dropped, so callers need not
  // clip.
  if (row >= area.height || area.width == 0) return;
  platform::tui::set_line(buf, area.x, static_cast<std::uint16_t>(area.y + row), line, area.width);
}

// `content` is passed on unchanged; the resource table gives the lines beyond one viewport, not
// its full line count.
inline void draw_scrollbar(platform::tui::Buffer& buf, platform::tui::Rect area, std::size_t content,
                           std::size_t position, std::size_t viewport, Color thumb) {
  platform::tui::Scrollbar bar;
  bar.thumb_style = fg(thumb);
  platform::tui::render(bar, area, buf, platform::tui::ScrollbarState{content, position, viewport});
}

}  // namespace kavro::apps::users::draw::pieces
