#pragma once
// The colours of the shell's own drawing, named for where the shell puts them; the hues
// they share with the views come from the views' one palette.
#include "view_contract/palette.hpp"

namespace kavro::shell::draw {

namespace palette = view_contract::palette;

inline constexpr platform::tui::Color kBarBackground = palette::kSlate;
inline constexpr platform::tui::Color kBarText = palette::kText;
inline constexpr platform::tui::Color kErrorText = palette::kAmber;
inline constexpr platform::tui::Color kAccent = palette::kBorder;
inline constexpr platform::tui::Color kMuted = platform::tui::Color::DarkGray;
inline constexpr platform::tui::Color kBanner = palette::kHeading;
inline constexpr platform::tui::Color kFocusedEntry = palette::kSilver;

}  // namespace kavro::shell::draw
