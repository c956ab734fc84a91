#pragma once
// The colours the window's overlays share, so the detail page and the preview box keep
// one look.
#include "platform/tui/style.hpp"

namespace kavro::apps::plots::colors {

using platform::tui::Color;

inline constexpr Color kPanel = Color::hex(0x080D14);
inline constexpr Color kBorder = Color::hex(0x6482AA);
inline constexpr Color kLabel = Color::hex(0x697789);
inline constexpr Color kAccent = Color::hex(0x4DA7EB);
inline constexpr Color kValue = Color::hex(0xBEC8D2);
inline constexpr Color kWarn = Color::hex(0xF5B950);
inline constexpr Color kError = Color::hex(0xEB5C69);
inline constexpr Color kRule = Color::hex(0x2D3745);

inline platform::tui::Style fg(Color c) { return platform::tui::Style{}.with_fg(c); }

}  // namespace kavro::apps::plots::colors
