#pragma once
// Layouts and small drawings every view shares: the standard vertical splits,
// the loading spinner, centred notices and the multi-selection badge.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tui/buffer.hpp"
#include "platform/tui/geometry.hpp"
#include "platform/tui/style.hpp"
#include "platform/tui/text.hpp"

namespace kavro::view_contract {

struct HeaderBodyFooter {
  platform::tui::Rect header;
  platform::tui::Rect body;
  platform::tui::Rect footer;
};
// Exactly the header rows, the rest (at least 1), exactly the footer rows.
HeaderBodyFooter split_header_body_footer(platform::tui::Rect area, std::uint16_t header_rows,
                                          std::uint16_t footer_rows);

struct ListPanes {
  platform::tui::Rect header;
  platform::tui::Rect gap;
  platform::tui::Rect sub_header;
  platform::tui::Rect body;
  platform::tui::Rect footer;
};
// Header, a 1-row gap, the sub-header, the body (at least 1 row), the footer.
ListPanes split_list_panes(platform::tui::Rect area, std::uint16_t header_rows, std::uint16_t sub_header_rows,
                           std::uint16_t footer_rows);

inline constexpr std::array<std::string_view, 6> kSpinnerFrames = {"⠋", "⠙", "⠸", "⠴", "⠦", "⠇"};

// The frame for a wall-clock time in milliseconds since 1970 (85 ms a frame).
std::string_view spinner_frame(std::uint64_t unix_millis);
// "{frame} {message}" for the current time: every spinner on screen turns in step.
std::string spinner_text(std::string_view message);

struct SecondLine {
  std::string text;
  platform::tui::Style style;
};

// One or two lines centred in the area (the second with its white space
// collapsed), on the middle row(s); nothing in an empty area.
void render_centered_message(platform::tui::Buffer& buf, platform::tui::Rect area, std::string_view text,
                             platform::tui::Style style, const std::optional<SecondLine>& second = std::nullopt);
// The same with the spinner in front of the message.
void render_loading(platform::tui::Buffer& buf, platform::tui::Rect area, std::string_view message,
                    platform::tui::Style style, const std::optional<SecondLine>& second = std::nullopt);

// " {count} SELECTED " then "  {hint}"; nothing for a count of 0.
std::optional<platform::tui::Line> selection_badge(std::size_t selected, std::string_view hint);

}  // namespace kavro::view_contract
