#pragma once
// The bottom row of the shell: the clock, the open windows with the focused
// one marked, the focused view's status text and the frame rate.
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/tui/terminal.hpp"
#include "shell/mod.hpp"

namespace kavro::shell::draw {

using WindowEntry = std::pair<WindowId, std::string>;

void render_status_bar(platform::tui::Frame& frame, platform::tui::Rect area, const Shell& shell,
                       std::span<const WindowEntry> windows, const std::optional<std::string>& status_text);

}  // namespace kavro::shell::draw
