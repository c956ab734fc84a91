#pragma once
// The lines of the help overlay and its box.
#include <string>
#include <vector>

#include "platform/tui/terminal.hpp"
#include "platform/tui/text.hpp"
#include "shell/mod.hpp"

namespace kavro::shell::draw {

// Every line of the help: the shell's global bindings, the focused view's,
// the explorer's (when it is focused and its bindings can be read) and the
// log panel's.
std::vector<platform::tui::Line> help_lines(const Shell& shell);

// The lines whose text contains the query, both lower-cased.
std::vector<platform::tui::Line> filter_help_lines(std::vector<platform::tui::Line> lines, std::string_view query);

// The plain text of a line (its spans joined).
std::string line_text(const platform::tui::Line& line);

// Draws the open overlay (nothing below 20 columns or 8 rows) and stores its
// page height and clamped scroll in shell.help.
void render_help_overlay(platform::tui::Frame& frame, Shell& shell);

}  // namespace kavro::shell::draw
