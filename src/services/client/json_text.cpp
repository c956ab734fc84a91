/*
 * Turns answer text into a JSON DOM, writes it back as compact text, and pulls a message out of a
 * refused answer's object. body_message parses first and hands the DOM to parsed_body_message, so
 * both follow the same member rules; a body that does not parse simply has no message.
 */
#include "services/client/json_text.hpp"

namespace kavro::services::client {

std::expected<platform::json::Value, std::string> parse_json_value(std::string_view text,
                                                                   platform::json::ItemHook* items) {
  platform::json::ParseOptions options;
  options.items = items;
  auto value = platform::json::parse(text, options);
  if (!value) return std::unexpected(platform::json::to_string(value.error()));
  return std::move(*value);
}

std::string compact_json(const platform::json::Value& value) { return platform::json::dump(value); }

std::optional<std::string> parsed_body_message(const platform::json::Value& body, MessageMembers members) {
  if (!body.is_object()) return std::nullopt;
  const char* const keys[] = {"message", members == MessageMembers::Message ? nullptr : "error"};
  for (const char* key : keys) {
    // The null entry stands for "error" under Message, so the loop ends before that member is
    // looked up.
    if (key == nullptr) break;
    const auto it = body.find(key);
    if (it == body.end()) continue;
    if (it->is_string()) return it->get<std::string>();
    // With {"message": 5, "error": "x"}, FirstPresent ends here with nothing, while FirstString
    // goes on and returns "x".
    if (members == MessageMembers::FirstPresent) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> body_message(std::string_view body, MessageMembers members) {
  auto value = parse_json_value(body);
  if (!value) return std::nullopt;
  return parsed_body_message(*value, members);
}

}  // namespace kavro::services::client
