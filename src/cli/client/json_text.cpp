/*
 * Passes text to the shared JSON reader and writer, turning the reader's error into its message.
 */
#include "cli/client/json_text.hpp"

namespace kavro::cli::client {

std::expected<platform::json::Value, std::string> parse_json_value(std::string_view text,
                                                                   platform::json::ItemHook* items) {
  platform::json::ParseOptions options;
  options.items = items;
  auto value = platform::json::parse(text, options);
  if (!value) return std::unexpected(platform::json::to_string(value.error()));
  // Moving out of the expected avoids copying the whole parsed tree.
  return std::move(*value);
}

std::string compact_json(const platform::json::Value& value) { return platform::json::dump(value); }

}  // namespace kavro::cli::client
