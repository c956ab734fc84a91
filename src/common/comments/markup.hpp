#pragma once
// Topic and comment bodies on a terminal: fenced code, quotes, bullets, headings and
// rules at line level, wrapped to the thread's width; mentions, quoted resource
// variables, code spans, bold, strike-through, italics and links inside a line.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/palette.hpp"
#include "platform/json.hpp"

namespace kavro::common::comments {

// Reference path ("/u/{owner}/{letter}/{resource}/v/{id}") -> the variable's JSON object.
using VariableMap = std::map<std::string, platform::json::Value>;
// Mention nonce -> user name.
using MentionMap = std::map<std::string, std::string>;

// The (nonce, user name) pairs of a `mentions` array; a repeated nonce keeps its last name.
MentionMap mention_entries(const platform::json::Value* mentions);

// Columns of a text with its escape sequences counted as nothing.
std::size_t display_width(std::string_view text);

// The body as lines, each beginning with `prefix`.
std::vector<std::string> render_body(std::string_view text, std::string_view prefix, std::size_t width,
                                     const platform::json::Value* mentions, const VariableMap& variables,
                                     const Palette& palette);

// One line's inline markup.
std::string render_inline(std::string_view text, const MentionMap& mentions, const VariableMap& variables,
                          const Palette& palette);

// How a variable's value shows: as written, or as a number in the variable's format.
std::string variable_display_text(const platform::json::Value& variable);

}  // namespace kavro::common::comments
