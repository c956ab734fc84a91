#pragma once
// The expanded section of one tool call under its answer's chip strip: the request in an
// open box, highlighted, and its output under a "Response" divider.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ui/highlight.hpp"
#include "platform/tui/text.hpp"

namespace kavro::apps::assistant {

// The dark background of highlighted code in a message.
inline constexpr platform::tui::Color kCodeBg = common::ui::kCodeBackground;

std::vector<platform::tui::Line> render_call_section(std::string_view request, std::optional<std::string_view> language,
                                                     const std::optional<std::string>& output, bool finished,
                                                     bool show_responses, std::size_t width);

// One line per line of the text, each cut and filled to `width` characters; the syntax is
// the one that names `language` as an extension (from the last defined) or as its name,
// else plain text. A last line that is blank is dropped.
std::vector<platform::tui::Line> highlight_block(std::string_view text, std::optional<std::string_view> language,
                                                 std::size_t width);

platform::tui::Line boxed_line(std::vector<platform::tui::Span> spans, platform::tui::Color colour);

// Lines of a text split at line feeds (a CR before a LF dropped, no line after a final LF).
std::vector<std::string> split_text_lines(std::string_view text);

}  // namespace kavro::apps::assistant
