#pragma once
// Escape sequences that bring a screen from one buffer to the next.
#include <optional>
#include <string>
#include <vector>

#include "platform/tui/buffer.hpp"
#include "platform/tui/geometry.hpp"

namespace kavro::platform::tui {

// What the terminal is known to hold between writes: where its cursor is
// (unknown after text whose width terminals may disagree on) and the
// attributes in force.
struct AnsiState {
  std::optional<Position> cursor;
  Color fg = Color::Reset;
  Color bg = Color::Reset;
  Color underline_color = Color::Reset;
  Modifier modifier;
};

// Appends what writes `updates` (cells of `next`, in row order): a cursor
// move only where the next cell is not where the cursor already is, and an
// SGR sequence only where the attributes change.
void append_updates(std::string& out, const std::vector<CellUpdate>& updates, const Buffer& next, AnsiState& state);
// Attributes back to the default ("CSI 0 m") when any is set.
void append_reset_style(std::string& out, AnsiState& state);
void append_move_to(std::string& out, Position p, AnsiState& state);
// The SGR parameters that select a colour, e.g. "31", "38;5;123", "48;2;1;2;3".
std::string sgr_color(const Color& c, bool background);

}  // namespace kavro::platform::tui
