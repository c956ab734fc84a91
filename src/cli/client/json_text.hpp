#pragma once
// Service answers parsed into a JSON DOM by the shared strict reader: nesting deeper
// than 128 levels, invalid UTF-8 and trailing characters are refused, never a crash.
#include <expected>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace kavro::cli::client {

// The value, or the reader's reason ("expected value at line 1 column 1").
// With `items`, the items of the array it names go to it as they are parsed.
std::expected<platform::json::Value, std::string> parse_json_value(std::string_view text,
                                                                   platform::json::ItemHook* items = nullptr);

// Compact JSON as the service and the stored files write it.
std::string compact_json(const platform::json::Value& value);

}  // namespace kavro::cli::client
