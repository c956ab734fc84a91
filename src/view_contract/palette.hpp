#pragma once
// The colour table as the views and their dialogs name it (common/colours.hpp), with the
// style helpers they draw with. Every view, dialog and shared part names its colours from
// here, never by value.
#include "common/colours.hpp"
#include "platform/tui/style.hpp"

namespace kavro::view_contract::palette {

using platform::tui::Color;

// The hues, named once for all drawing in the common table.
using namespace common::colours;

inline platform::tui::Style fg(Color c) { return platform::tui::Style{}.with_fg(c); }
inline platform::tui::Style bold(Color c) { return fg(c).with(platform::tui::Modifier::BOLD); }
inline platform::tui::Style on(Color fg_colour, Color bg_colour) {
  return platform::tui::Style{}.with_fg(fg_colour).with_bg(bg_colour);
}

}  // namespace kavro::view_contract::palette
