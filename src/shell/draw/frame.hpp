#pragma once
// One frame of the whole terminal: header, the focused view's body, the
// status bar, the bottom prompt or key hints, and the open overlays.
#include <ctime>

#include "common/responsiveness.hpp"
#include "platform/tui/terminal.hpp"
#include "shell/mod.hpp"

namespace kavro::shell::draw {

// Before each frame: the frame times of the last second (and their count)
// and the two clock texts of the local time `wall`.
void refresh_frame_state(Shell& shell, Instant now, std::time_t wall);

// Draws the shell into the frame (the drawing stores the help overlay's page
// height and the launcher's list offset).
void draw_shell(platform::tui::Frame& frame, Shell& shell);

// The header's text on the right: "{identity} | {clock} " or "{clock} ".
std::string header_right_text(const Shell& shell);
// The same in at most `room` cells: whole when it fits, else with the identity cut
// ("ann @ exa… | 12:34:56 "), else the clock alone, else nothing. The header gives it
// what its left text (title, badges) leaves, so that the profile segment shortens first
// and the two never run together.
std::string header_right_fitted(const Shell& shell, std::size_t room);

}  // namespace kavro::shell::draw
