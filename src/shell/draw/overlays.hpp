#pragma once
// The shell's pop-ups and its screen without windows.
#include <array>
#include <string_view>

#include "platform/tui/terminal.hpp"
#include "shell/mod.hpp"

namespace kavro::shell::draw {

// The program's name in block letters: 6 lines of 49 characters.
const std::array<std::string, 6>& banner_lines();

void render_launcher(platform::tui::Frame& frame, Shell& shell);
void render_rename_prompt(platform::tui::Frame& frame, const Shell& shell);
void render_welcome(platform::tui::Frame& frame, platform::tui::Rect body);

}  // namespace kavro::shell::draw
