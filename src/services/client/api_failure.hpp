#pragma once
// The failure of every command-line request: the text shown to the user, the answer's
// body when one arrived, and the HTTP status (0 when no answer is involved).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kavro::services::client {

struct ApiFailure {
  std::string message;
  std::optional<std::string> body;
  std::uint16_t status = 0;

  bool operator==(const ApiFailure&) const = default;
};

// "Resource not found: {message}" for status 404, the message alone otherwise.
std::string to_string(const ApiFailure& failure);

// Shown whenever the service refuses the token (85 characters, one line feed).
inline constexpr std::string_view kReauthHint =
    " ! Your kavro token is invalid or has expired.\n   Re-authenticate with:  kavro --init";

// The failure for a refused answer: the re-authentication hint for 401; else the JSON
// "message" (else "error") string, else the trimmed body, else "HTTP {status}"; then
// the entries of a "rejected" list as " [line: reason; …]".
ApiFailure api_error_text(std::uint16_t status, std::string_view body);

// What a refusal's body shows when it holds no message: an HTML page is summarised by its
// title, else its first line of text; any other body is trimmed. At most the few hundred
// bytes an error text can show are copied: an error body may be megabytes.
std::string summarise_body(std::string_view body);

// "{label} (HTTP {status}): {message}" for a refused answer ("{label} (HTTP {status})"
// when it said nothing), so that what failed and how are named before what the service
// said; a failure without an answer, the re-authentication hint and a missing resource
// ("Resource not found: …") keep their own texts.
std::string failure_text(std::string_view label, const ApiFailure& failure);

// Passes a status below 400 and 409; any other status is api_error_text of the body.
std::expected<void, ApiFailure> check_status(std::uint16_t status, std::string_view body);

// The re-authentication hint (body kept, status 401) for 401; nothing otherwise.
std::optional<ApiFailure> unauthorized_hint(std::uint16_t status, std::string_view body);

}  // namespace kavro::services::client

template <>
struct fmt::formatter<kavro::services::client::ApiFailure> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const kavro::services::client::ApiFailure& failure, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(kavro::services::client::to_string(failure), ctx);
  }
};
