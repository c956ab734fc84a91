#pragma once
// The comment thread as the command line prints it: the shared renderer
// (common/comments) laid out for the terminal's width.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/palette.hpp"
#include "common/comments/markup.hpp"
#include "common/comments/selection.hpp"
#include "common/comments/thread.hpp"
#include "platform/json.hpp"

namespace kavro::cli::comments {

using common::comments::comment_fields;
using common::comments::kTopicFields;
using common::comments::MentionMap;
using common::comments::render_inline;
using common::comments::VariableMap;

// The width of the terminal clamped to 20..120.
std::size_t thread_width();

// The topics at the terminal's width and the current time.
std::string render_thread(const platform::json::Value& topics, std::string_view viewer, const VariableMap& variables,
                          const output::Palette& palette);

// A topic (the `number`th of its thread) or a comment in it, at any depth, whose creator
// has no user name: its header would name nobody, so the answer is refused.
std::optional<std::string> invalid_creators(const platform::json::Value& topic, std::uint64_t number);

}  // namespace kavro::cli::comments
