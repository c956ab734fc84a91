/*
 * Turns a service answer into a failure with a readable message. check_status decides whether the
 * status is a failure at all, api_error_text builds the message, and the raw body is kept beside
 * it.
 */
#include "cli/client/api_failure.hpp"

#include "cli/client/json_text.hpp"
#include "platform/text.hpp"

namespace kavro::cli::client {
namespace {

// Strings lose their JSON quotes; a number such as 7 reads "7".
std::string entry_text(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  return compact_json(value);
}

}  // namespace

std::string to_string(const ApiFailure& failure) {
  if (failure.status == 404) return fmt::format("Resource not found: {}", failure.message);
  return failure.message;
}

ApiFailure api_error_text(std::uint16_t status, std::string_view body) {
  if (status == 401) return ApiFailure{std::string(kReauthHint), std::string(body), 401};

  std::optional<std::string> message;
  std::vector<std::string> rejected;
  if (auto json = parse_json_value(body); json && json->is_object()) {
    message = parsed_body_message(*json, MessageMembers::FirstString);
    if (auto it = json->find("rejected"); it != json->end() && it->is_array()) {
      for (const auto& item : *it) {
        // Both members must exist before the lookups below, as operator[] on a const object may
        // not be given a missing key.
        if (!item.is_object() || !item.contains("line") || !item.contains("reason")) continue;
        rejected.push_back(fmt::format("{}: {}", entry_text(item["line"]), entry_text(item["reason"])));
      }
    }
  }
  if (!message) {
    std::string_view trimmed = platform::text::trim(body);
    // A blank body with status 502 reads "HTTP 502".
    message = trimmed.empty() ? fmt::format("HTTP {}", status) : std::string(trimmed);
  }
  // "Bad input" with one rejected entry becomes "Bad input [3: no name]".
  if (!rejected.empty()) *message += fmt::format(" [{}]", fmt::join(rejected, "; "));
  return ApiFailure{std::move(*message), std::string(body), status};
}

std::expected<void, ApiFailure> check_status(std::uint16_t status, std::string_view body) {
  // 409 passes as success, so callers that care must test for it themselves.
  if (status < 400 || status == 409) return {};
  return std::unexpected(api_error_text(status, body));
}

std::optional<ApiFailure> unauthorized_hint(std::uint16_t status, std::string_view body) {
  if (status != 401) return std::nullopt;
  return ApiFailure{std::string(kReauthHint), std::string(body), 401};
}

}  // namespace kavro::cli::client
