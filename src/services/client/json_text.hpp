#pragma once
// Service answers parsed into a JSON DOM by the shared strict reader: nesting deeper
// than 128 levels, invalid UTF-8 and trailing characters are refused, never a crash.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace kavro::services::client {

// The value, or the reader's reason ("expected value at line 1 column 1").
// With `items`, the items of the array it names go to it as they are parsed.
std::expected<platform::json::Value, std::string> parse_json_value(std::string_view text,
                                                                   platform::json::ItemHook* items = nullptr);

// Compact JSON as the service and the stored files write it.
std::string compact_json(const platform::json::Value& value);

// Which members of a refused answer's JSON object may hold its message. Callers differ
// on purpose: some services put it under "error", and where "message" is there but not
// a string, some callers look on at "error" while others show the whole body.
enum class MessageMembers {
  Message,       // "message" alone
  FirstString,   // the first of "message" and "error" that is a string
  FirstPresent,  // the first of "message" and "error" that is there, when it is a string
};

// The message of a refused answer whose body is a JSON object; nothing for any other
// body, or when the members chosen hold no string.
std::optional<std::string> body_message(std::string_view body, MessageMembers members);
// The same for a body already parsed.
std::optional<std::string> parsed_body_message(const platform::json::Value& body, MessageMembers members);

}  // namespace kavro::services::client
