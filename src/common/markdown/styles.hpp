/*
 * Gives the renderer's colour roles their values from the shared colours and builds the bar prefix
 * of quoted lines, so that the code writing a gutter and the code repeating it agree.
 */
#pragma once
// The colours and fixed pieces of rendered Markdown, shared by its parts.
#include <string>
#include <string_view>

#include "common/colours.hpp"
#include "common/ui/highlight.hpp"
#include "platform/tui/style.hpp"
#include "platform/tui/text.hpp"

namespace kavro::common::markdown {

using platform::tui::Color;

// A bar and a space, two characters. The wrapper relies on that when it sets aside 2 * k
// characters for k levels, and it compares these exact bytes to recognise a quoted line.
inline constexpr std::string_view kGutterUnit = "\u2502 ";
inline constexpr Color kBorder = common::colours::kBorder;
inline constexpr Color kHeadingMajor = common::colours::kHeading;
inline constexpr Color kHeadingMinor = common::colours::kHeadingMinor;
inline constexpr Color kHeadingOther = common::colours::kText;
inline constexpr Color kInlineCodeFg = common::colours::kCodeText;
inline constexpr Color kInlineCodeBg = common::colours::kCodeBg;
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

}  // namespace kavro::common::markdown
