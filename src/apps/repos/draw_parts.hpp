#pragma once
// What the repositories view's drawing files share among themselves (not for the view):
// the styles and colours of a row's type and build, and the browser's pane pieces that
// the preview pane draws with too.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "apps/repos/list_state.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/style.hpp"
#include "platform/tui/text.hpp"

namespace kavro::apps::repos::draw {

inline constexpr platform::tui::Color kWhite = platform::tui::Color::White;

// The palette's `fg`, on `bg` when given, bold when asked.
platform::tui::Style styled(platform::tui::Color fg, std::optional<platform::tui::Color> bg = std::nullopt,
                            bool bold = false);
// The listings' type classes: code, image or pod, job, anything else.
platform::tui::Color type_colour(std::string_view type);
// A build state's colour; muted without one.
platform::tui::Color status_colour(std::optional<domain::repos::BuildStatus> s);

// The browser's panes: lines from the top of `area`, as many as fit; a pane's frame with
// its title, in the accent while it has the focus; a muted spinner line.
void draw_lines(platform::tui::Buffer& buf, platform::tui::Rect area, const std::vector<platform::tui::Line>& lines);
platform::tui::Block pane_block(std::string_view title, bool focused);
platform::tui::Line spinner_line(std::string_view text);

// The browser's preview pane: the open file's header and its lines, scrolled both ways.
void render_preview(platform::tui::Buffer& buf, platform::tui::Rect area, state::RepoBrowser& browser);

}  // namespace kavro::apps::repos::draw
