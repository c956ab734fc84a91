#pragma once
// The strip of tool chips of one answer: one chip per tool call or code execution, with
// its status glyph and label, the selected chip highlighted, and while a call runs an
// animated progress bar in the free cells of every strip line.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/assistant/conversation_view.hpp"
#include "platform/tui/text.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::assistant {

namespace strip {
inline constexpr platform::tui::Color kBand = view_contract::palette::kSlate;
inline constexpr platform::tui::Color kInk = view_contract::palette::kText;
inline constexpr platform::tui::Color kSelectedBg = view_contract::palette::kSilver;
inline constexpr platform::tui::Color kEmptyCell = view_contract::palette::kShadow;
}  // namespace strip

// Refers to its fragment: it lives no longer than the item it was built from.
struct ToolChip {
  std::string label;
  std::string_view id;
  const CallStatus* status = nullptr;
  WallTime started_at{};
  std::optional<std::string_view> name;  // tool calls only
  std::string_view arguments;
  std::string_view detail;
  std::string_view code;
  const std::optional<std::string>* output = nullptr;
  CodeLanguage language = CodeLanguage::Python;

  bool is_code() const { return !name.has_value(); }
};

std::vector<ToolChip> collect_tool_chips(const std::vector<TranscriptFragment>& fragments);

std::vector<platform::tui::Line> render_tool_strip(const std::vector<ToolChip>& chips,
                                                   const std::optional<std::string>& selected, std::size_t width,
                                                   platform::tui::Color accent, WallTime now);

platform::tui::Line finish_strip_line(std::vector<platform::tui::Span> spans, std::size_t column, std::size_t width,
                                      std::optional<double> running_seconds);

// Cut to a display width, ending in "…" when cut: ui::cut_to_cells.
std::string truncate_to_width(std::string_view text, std::size_t width);

// The spinner frame of an instant (85 ms a frame).
std::string_view spinner_frame(WallTime now);

}  // namespace kavro::apps::assistant
