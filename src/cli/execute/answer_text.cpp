/*
 * Extracts a readable message from a refused answer's body and formats it; both formatters share
 * the same JSON lookup, but only the status formatter falls back on the raw body.
 */
#include "cli/execute/answer_text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/text.hpp"

namespace kavro::cli::execute {
namespace {

std::optional<std::string> json_message(std::string_view body) {
  // With exceptions off, a body that is empty or malformed parses to a discarded value, which is
  // no object, so it leaves by the same exit as a JSON array.
  const auto value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find("message");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string message_or_body(std::string_view body) {
  if (auto message = json_message(body)) return std::move(*message);
  return std::string(body);
}

std::optional<std::string> status_error_text(std::string_view label, std::uint16_t status, std::string_view body) {
  if (status < 400 || status == 409) return std::nullopt;
  const std::string message = message_or_body(body);
  const std::string_view trimmed = platform::text::trim(message);
  // With label "Save" and status 502, the body {"message":" down "} gives "Save (HTTP 502): down",
  // while a body of blanks gives "Save (HTTP 502)".
  if (trimmed.empty()) return fmt::format("{} (HTTP {})", label, status);
  return fmt::format("{} (HTTP {}): {}", label, status, trimmed);
}

std::string response_error_text(const client::ApiFailure& failure) {
  if (failure.status != 404) return failure.message;
  if (failure.body) {
    if (auto message = json_message(*failure.body)) return fmt::format("Resource not found: {}", *message);
  }
  return fmt::format("Resource not found: {}", failure.message);
}

}  // namespace kavro::cli::execute
