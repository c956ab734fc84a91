#pragma once
// A thread of topics on a terminal: each topic a block drawn with box-drawing characters,
// its comments and their replies hanging below it as a tree, coloured by a palette. The
// command line prints it; the visual resources' detail page shows it as styled lines.
// The JSON values are the service's answer as it came; a field of the wrong type counts
// as absent, so any answer renders.
//
//   std::string text = common::comments::render_thread_lines(topics, viewer, variables, palette, width);
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/comments/markup.hpp"
#include "common/palette.hpp"
#include "platform/json.hpp"
#include "platform/timefmt.hpp"

namespace kavro::common::comments {

// A width clamped to 20..120, the widths a thread is laid out for.
std::size_t clamp_thread_width(std::size_t width);

// "just now", "5m ago", "3h ago", "2d ago", then "Mar 04, 2025"; empty when unreadable.
std::string comment_date(std::string_view timestamp);
std::string comment_date(std::string_view timestamp, platform::timefmt::Instant now);

// " [+likes -dislikes]" with the positive counts only; empty without any.
std::string reaction_text(const platform::json::Value& item);

struct ThreadStyle {
  std::string_view viewer;         // the signed-in user (authors painted yellow); may be empty
  const VariableMap& variables;    // quoted variables; empty leaves quotes unresolved
  const Palette& palette;
  std::size_t width = 80;
  platform::timefmt::Instant now;  // what dates count from
};

// A comment and its replies as lines.
std::vector<std::string> render_comment(const platform::json::Value& comment, std::string_view prefix,
                                        std::string_view branch, std::string_view continuation,
                                        const ThreadStyle& style);

// The topics as one text without a final line feed; "No topics" (grey) when there is none.
std::string render_thread_lines(const platform::json::Value& topics, const ThreadStyle& style);
// The same at the current time.
std::string render_thread_lines(const platform::json::Value& topics, std::string_view viewer,
                                const VariableMap& variables, const Palette& palette, std::size_t width);

}  // namespace kavro::common::comments
