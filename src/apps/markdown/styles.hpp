/*
 * Holds the colours and the gutter piece in one place, so that drawing and wrapping agree on them.
 * The code background is taken from the ui layer rather than set anew.
 */
#pragma once
// The colours and fixed pieces of rendered Markdown, shared by its parts.
#include <string>
#include <string_view>

#include "platform/tui/style.hpp"
#include "platform/tui/text.hpp"
#include "ui/highlight.hpp"

namespace kavro::apps::markdown {

using platform::tui::Color;

// Two characters but four bytes in UTF-8. Wrapping matches it byte by byte and reckons two columns
// per level, so a unit of another length needs a change there too.
inline constexpr std::string_view kGutterUnit = "\u2502 ";
inline constexpr Color kBorder = Color::hex(0x6482AA);
inline constexpr Color kHeadingMajor = Color::hex(0x8080FF);
inline constexpr Color kHeadingMinor = Color::hex(0x96A0D2);
inline constexpr Color kHeadingOther = Color::hex(0xBEC8D2);
inline constexpr Color kInlineCodeFg = Color::hex(0xB4C8DC);
inline constexpr Color kInlineCodeBg = Color::hex(0x232832);
inline constexpr Color kCodeBackground = ui::kCodeBackground;
inline constexpr Color kYellow = Color::Yellow;      // palette colour 3
inline constexpr Color kDarkGrey = Color::DarkGray;  // palette colour 8

inline platform::tui::Span gutter_span(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += kGutterUnit;
  platform::tui::Style style;
  style.fg = kBorder;
  return {std::move(text), style};
}

}  // namespace kavro::apps::markdown
