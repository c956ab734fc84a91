#pragma once
// The colours of the shell's own drawing.
#include "platform/tui/style.hpp"

namespace kavro::shell::draw {

inline constexpr platform::tui::Color kBarBackground = platform::tui::Color::hex(0x3C5A78);
inline constexpr platform::tui::Color kBarText = platform::tui::Color::hex(0xBEC8D2);
inline constexpr platform::tui::Color kErrorText = platform::tui::Color::hex(0xFFC878);
inline constexpr platform::tui::Color kAccent = platform::tui::Color::hex(0x6482AA);
inline constexpr platform::tui::Color kMuted = platform::tui::Color::DarkGray;
inline constexpr platform::tui::Color kBanner = platform::tui::Color::hex(0x8080FF);
inline constexpr platform::tui::Color kFocusedEntry = platform::tui::Color::hex(0x8CA0B4);

}  // namespace kavro::shell::draw
