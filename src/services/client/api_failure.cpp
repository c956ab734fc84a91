#include "services/client/api_failure.hpp"

#include "services/service.hpp"
#include "services/client/error_text.hpp"
#include "services/client/json_text.hpp"
#include "platform/text.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::services::client {
namespace {

std::string entry_text(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  return compact_json(value);
}

}  // namespace

std::string cut_error_text(std::string text) {
  constexpr std::size_t kLimit = services::kErrorMessageLimit;
  // Cheap test first: a text of at most kLimit bytes has at most kLimit characters.
  if (text.size() <= kLimit) return text;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // inside a character
    if (characters == kLimit - 1) {
      // Cut here when more than one character follows; else the text fits as it is.
      std::size_t rest = 0;
      for (std::size_t j = i; j < text.size() && rest < 2; ++j) {
        if ((static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) ++rest;
      }
      if (rest < 2) return text;
      text.resize(i);
      text += "\u2026";
      return text;
    }
    ++characters;
  }
  return text;
}

std::string empty_body_text(std::uint16_t status) { return "HTTP " + services::status_text(status); }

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
        if (!item.is_object() || !item.contains("line") || !item.contains("reason")) continue;
        rejected.push_back(fmt::format("{}: {}", entry_text(item["line"]), entry_text(item["reason"])));
      }
    }
  }
  if (!message) {
    // Only the part that can be shown is copied: an error body may be megabytes.
    std::string_view trimmed = platform::text::trim(body);
    trimmed = trimmed.substr(0, 4 * services::kErrorMessageLimit + 4);
    message = trimmed.empty() ? empty_body_text(status) : std::string(trimmed);
  }
  if (!rejected.empty()) *message += fmt::format(" [{}]", fmt::join(rejected, "; "));
  return ApiFailure{cut_error_text(std::move(*message)), std::string(body), status};
}

std::expected<void, ApiFailure> check_status(std::uint16_t status, std::string_view body) {
  if (status < 400 || status == 409) return {};
  return std::unexpected(api_error_text(status, body));
}

std::optional<ApiFailure> unauthorized_hint(std::uint16_t status, std::string_view body) {
  if (status != 401) return std::nullopt;
  return ApiFailure{std::string(kReauthHint), std::string(body), 401};
}

}  // namespace kavro::services::client
