#pragma once
// One transcript item as the styled lines the conversation pane shows: a gutter (time,
// name, status glyph, bar) and the content beside it (plain or Markdown text, the chip
// strip with the expanded call's section, visualisations, attachment lines). Pure but for
// the clock; any thread may call it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/assistant/conversation_view.hpp"
#include "platform/tui/text.hpp"

namespace kavro::apps::assistant {

struct RenderOptions {
  unsigned __int128 tick = 0;  // the pane's animation tick, echoed
  std::optional<std::string> selected_tool_call;
  std::optional<std::string> expanded_tool_call;
  std::string username;
  std::uint64_t revision = 0;
  std::uint16_t width = 0;  // gutter included
  bool markdown = true;
  bool show_responses = true;
};

struct RenderedMessage {
  unsigned __int128 tick = 0;
  bool has_chips = false;
  std::pair<std::size_t, std::size_t> chip_lines{0, 0};  // [start, end) within lines
  std::string username;
  std::vector<platform::tui::Line> lines;
  std::optional<std::string> selected_tool_call;
  std::optional<std::string> expanded_tool_call;
  std::uint64_t revision = 0;
  std::uint16_t width = 0;
  bool markdown = true;
  bool show_responses = true;
};

// The gutter's geometry for a user name.
std::size_t name_column(std::string_view username);
std::size_t gutter_width(std::string_view username);  // name_column + 16
std::size_t text_width(std::string_view username, std::size_t width);
platform::tui::Color item_accent(const TranscriptItem& item);

// The status glyph of an item at an instant ("✓", "✗" when refused, a spinner frame while
// streaming; a question not yet accepted: "◌" waiting, "↻" going again).
std::string status_glyph(const TranscriptItem& item, WallTime now);

RenderedMessage render_message(const TranscriptItem& item, const RenderOptions& options, WallTime now);
RenderedMessage render_message(const TranscriptItem& item, const RenderOptions& options);

// "%H:%M:%S" in local time; "??:??:??" before 1970.
std::string clock_text(WallTime time);

// Greedy word wrap by characters; words longer than the width are cut.
std::vector<std::string> wrap_words(std::string_view line, std::size_t width);

}  // namespace kavro::apps::assistant
